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
