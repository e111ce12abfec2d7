# Shared by mingw-x64.cmake and mingw-x86.cmake, which set ZORVI_MINGW_TRIPLE and ZORVI_MINGW_ARCH first.
# Builds are static, so the programs import only what Windows itself ships, and every library comes from
# the cross prefix that scripts/lib/windows-deps.sh fills; nothing is taken from the build machine's own
# headers or libraries.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 10.0)

set(CMAKE_C_COMPILER ${ZORVI_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZORVI_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZORVI_MINGW_TRIPLE}-windres)

# The prefix is named for the content of the script that fills it, so that a changed recipe never mixes
# with libraries built by an older one. The script passes the same path explicitly.
if(NOT DEFINED CACHE{ZORVI_WINDOWS_PREFIX})
  file(SHA256 ${CMAKE_CURRENT_LIST_DIR}/../scripts/lib/windows-deps.sh _zorvi_deps_hash)
  string(SUBSTRING "${_zorvi_deps_hash}" 0 16 _zorvi_deps_hash)
  set(ZORVI_WINDOWS_PREFIX "$ENV{HOME}/.cache/zorvi/windows-${ZORVI_MINGW_ARCH}-${_zorvi_deps_hash}"
      CACHE PATH "Cross prefix with the Windows builds of the libraries")
endif()
set(ZORVI_WINDOWS_PREFIX "$CACHE{ZORVI_WINDOWS_PREFIX}")
# Checks that CMake compiles on the side read this file again, in the same process.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZORVI_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH ${ZORVI_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads only the prefix's files, whose private libraries the script has made public, since
# every library there is static.
set(ENV{PKG_CONFIG_LIBDIR} ${ZORVI_WINDOWS_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(ZLIB_USE_STATIC_LIBS TRUE)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests and generators run under Wine, in a prefix of the project's own.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
