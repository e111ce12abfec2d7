# Warnings are errors in every build of the project's own code.
add_library(zorvi_warnings INTERFACE)
target_compile_options(zorvi_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Werror
  -Wshadow -Wnon-virtual-dtor -Wcast-align -Woverloaded-virtual -Wnull-dereference
  -Wimplicit-fallthrough -Wformat=2
  -Wno-missing-field-initializers)
if(WIN32)
  # MinGW builds are static, so the programs import only what Windows itself ships.
  target_compile_definitions(zorvi_warnings INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
  target_link_options(zorvi_warnings INTERFACE -static -static-libgcc -static-libstdc++)
endif()
