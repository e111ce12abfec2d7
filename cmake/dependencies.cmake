# Every library comes from Debian 12; the Windows build finds the same ones, cross-built into the prefix
# that scripts/lib/windows-deps.sh fills.
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(ZLIB REQUIRED)
# libzip's CMake package insists on its command-line tools, so it is found through pkg-config.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
# FindTIFF leaves out what a static libtiff needs (jpeg, zlib); its pkg-config file names them.
pkg_check_modules(LIBTIFF REQUIRED IMPORTED_TARGET libtiff-4)
find_package(CURL REQUIRED)
find_package(pugixml REQUIRED)
find_package(JPEG REQUIRED)
find_package(PNG REQUIRED)
find_package(GTest REQUIRED)

# Asio is header-only and ships no CMake package.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(zorvi_asio INTERFACE)
target_include_directories(zorvi_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(zorvi_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)

# The window shell on Linux: GTK 3, WebKitGTK 4.1 and X11 for the desktop's window list.
if(ZORVI_PLATFORM STREQUAL "linux")
  pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
endif()
