# Cross build for aarch64-linux-gnu with Debian's cross compiler and multiarch
# libraries (dpkg --add-architecture; scripts/cross-test installs them).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# pkg-config reads the target's .pc files, not the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
# Programs built for the target run under qemu-user (tests, test discovery).
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
