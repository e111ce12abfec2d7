# The 32-bit worker, for 32-bit scanner drivers: a second configure, with the i686 compiler, of the worker's
# sources and the little of base/ and scan/ that they use. It takes only header-only libraries from the cross
# prefix (the JSON library, and fmt in its header-only form), so no 32-bit library build is needed. It is
# built with the Windows build and lands beside the 64-bit worker.
include(ExternalProject)
ExternalProject_Add(zorvi_twain_worker_x86
  SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/x86
  BINARY_DIR ${CMAKE_BINARY_DIR}/twain-x86
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-x86.cmake
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
    -DZORVI_SOURCE_ROOT=${CMAKE_SOURCE_DIR}
    -DZORVI_HEADER_ROOT=${ZORVI_WINDOWS_PREFIX}/include
    -DZORVI_WORKER_FOLDER=${CMAKE_BINARY_DIR}/twain
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${CMAKE_BINARY_DIR}/twain/zorvi-twain-worker-x86.exe)
