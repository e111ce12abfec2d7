# Windows x64 with MinGW-w64 (POSIX threads), static. Used by the `windows` preset.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(ZORVI_MINGW_TRIPLE x86_64-w64-mingw32)
set(ZORVI_MINGW_ARCH x64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-toolchain.cmake)
