# Debian armhf, cross-built on amd64 Debian with armhf as a foreign architecture: the compilers of
# crossbuild-essential-armhf, the libraries in their multiarch directory (no sysroot).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(PKG_CONFIG_EXECUTABLE arm-linux-gnueabihf-pkg-config)

# Test discovery runs the test programs at build time.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)

# GCC notes on every std::map or iterator argument that its passing changed in GCC 7.1; all code
# on the device is built by later compilers.
set(CMAKE_C_FLAGS_INIT -Wno-psabi)
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
