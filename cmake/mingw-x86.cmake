# Windows x86 with MinGW-w64 (POSIX threads), static: only the TWAIN worker, since scanner drivers are 32-bit.
set(CMAKE_SYSTEM_PROCESSOR X86)
set(ZORVI_MINGW_TRIPLE i686-w64-mingw32)
set(ZORVI_MINGW_ARCH x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-toolchain.cmake)
