# Debian arm64, cross-built on amd64 Debian with arm64 as a foreign architecture: the compilers of
# crossbuild-essential-arm64, the libraries in their multiarch directory (no sysroot).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config)

# Test discovery runs the test programs at build time.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
