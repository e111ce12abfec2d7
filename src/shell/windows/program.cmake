# The Windows program file: GUI subsystem, icon group, version block and manifest (common controls 6,
# per-monitor DPI awareness, long paths), ASLR with high entropy and DEP. Included by the shell's list.
enable_language(RC)
set(ZORVI_RC_FOLDER ${CMAKE_CURRENT_LIST_DIR})
set(ZORVI_APP_ICON ${CMAKE_SOURCE_DIR}/resources/icons/zorvi.ico)
string(REPLACE "." "," ZORVI_VERSION_COMMAS "${ZORVI_SHELL_VERSION},0")
configure_file(${CMAKE_CURRENT_LIST_DIR}/zorvi.rc.in ${CMAKE_CURRENT_BINARY_DIR}/zorvi.rc @ONLY)
target_sources(zorvi_shell PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/zorvi.rc)
target_link_options(zorvi_shell PRIVATE -mwindows -Wl,--dynamicbase,--nxcompat,--high-entropy-va)
