# Cross-build for arm64 (Lambda's Graviton) with Debian's crossbuild-essential-arm64 and the
# :arm64 development packages (multiarch, /usr/lib/aarch64-linux-gnu).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config CACHE FILEPATH "pkg-config for arm64")

# Headers and libraries from the :arm64 packages only; programs (pkg-config, python) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# Tests run the arm64 programs through user-mode QEMU; binfmt_misc need not be registered. The
# arm64 glibc they load is the multiarch libc6:arm64 (/lib/ld-linux-aarch64.so.1), not the
# cross-toolchain's copy under -L /usr/aarch64-linux-gnu: with -L, QEMU 7.2 hangs in a forked
# child, and the tests fork their stand-in servers.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
