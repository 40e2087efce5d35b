# The Windows half of kasalink: a 32-bit kasalink.dll whose stdcall exports
# carry their plain names (InitFPport, not InitFPport@8), as a Delphi or C
# caller binds them, and an import library for the project's C++ callers.
target_sources(kasalink PRIVATE port_win32.cpp kasalink.def)
set_target_properties(kasalink PROPERTIES PREFIX "" OUTPUT_NAME kasalink IMPORT_PREFIX "lib")
# --kill-at strips the @N from the exported names; the stdcall fix-up lets
# the plain names of kasalink.def find the decorated functions, quietly.
target_link_options(kasalink PRIVATE -Wl,--kill-at -Wl,--enable-stdcall-fixup)

# The import library that the linker writes under --kill-at knows only the
# plain names, which a C++ caller compiled against kasalink.h never asks for
# (it wants _InitFPport@8). Replace it with one made by dlltool -k from the
# decorated names that the DLL itself holds: each symbol keeps its @N, and
# imports the plain name.
find_program(KASALINK_DLLTOOL NAMES ${CMAKE_DLLTOOL} i686-w64-mingw32-dlltool dlltool REQUIRED)
find_program(KASALINK_NM NAMES ${CMAKE_NM} i686-w64-mingw32-nm nm REQUIRED)
add_custom_command(TARGET kasalink POST_BUILD
  COMMAND ${CMAKE_COMMAND}
          -DDLL=$<TARGET_FILE:kasalink>
          -DIMPORT_LIBRARY=$<TARGET_LINKER_FILE:kasalink>
          -DEXPORTS_DEF=${CMAKE_CURRENT_SOURCE_DIR}/kasalink.def
          -DDECORATED_DEF=${CMAKE_CURRENT_BINARY_DIR}/kasalink-decorated.def
          -DNM=${KASALINK_NM}
          -DDLLTOOL=${KASALINK_DLLTOOL}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/import-library.cmake
  COMMENT "Writing the import library of kasalink.dll with decorated stdcall names"
  VERBATIM)
