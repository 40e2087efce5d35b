# Run after kasalink.dll is linked (cmake -P): finds the decorated name
# _Name@N of every export listed in kasalink.def in the DLL's symbol table,
# writes them to a def file and makes the import library from it with
# dlltool -k, so that a caller's reference to _Name@N binds the export Name.
foreach(var DLL IMPORT_LIBRARY EXPORTS_DEF DECORATED_DEF NM DLLTOOL)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "import-library.cmake needs -D${var}=...")
  endif()
endforeach()

execute_process(COMMAND ${NM} --defined-only ${DLL} OUTPUT_VARIABLE symbols RESULT_VARIABLE nm_result)
if(NOT nm_result EQUAL 0)
  message(FATAL_ERROR "${NM} could not read the symbols of ${DLL}")
endif()

file(STRINGS ${EXPORTS_DEF} def_lines)
set(decorated "LIBRARY kasalink.dll\nEXPORTS\n")
set(count 0)
foreach(line IN LISTS def_lines)
  if(NOT line MATCHES "^[ \t]+([A-Za-z_][A-Za-z0-9_]*)[ \t]*$")
    continue()
  endif()
  set(name ${CMAKE_MATCH_1})
  # A text-section symbol _Name@N: N is the bytes the function pops.
  if(NOT symbols MATCHES "[0-9a-fA-F]+ T _${name}@([0-9]+)\n")
    message(FATAL_ERROR "kasalink.dll has no stdcall function ${name} (is it declared in kasalink.h?)")
  endif()
  string(APPEND decorated "  ${name}@${CMAKE_MATCH_1}\n")
  math(EXPR count "${count} + 1")
endforeach()
file(WRITE ${DECORATED_DEF} "${decorated}")

file(REMOVE ${IMPORT_LIBRARY})
execute_process(COMMAND ${DLLTOOL} --kill-at --def ${DECORATED_DEF} --dllname kasalink.dll
                        --output-lib ${IMPORT_LIBRARY}
                RESULT_VARIABLE dlltool_result)
if(NOT dlltool_result EQUAL 0)
  message(FATAL_ERROR "${DLLTOOL} could not write ${IMPORT_LIBRARY}")
endif()
message(STATUS "Import library of kasalink.dll: ${count} exports")
