# Cross build for arm-linux-gnueabihf with Debian's cross compiler and multiarch
# libraries (dpkg --add-architecture; scripts/cross-test installs them).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
# pkg-config reads the target's .pc files, not the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig")
# Programs built for the target run under qemu-user (tests, test discovery).
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
# GCC notes that the way some standard-library arguments are passed changed in
# GCC 7.1; everything here is built by the one compiler, so the note says
# nothing about this build.
string(APPEND CMAKE_CXX_FLAGS_INIT " -Wno-psabi")
