# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) for the "older" installer of
# scripts/test-packages.sh: the staged kvitor.exe and kasalink.dll get a few
# bytes appended (a PE file runs with data after its sections), so that
# they differ from the build's own and the test can tell whether an upgrade
# replaced them.
file(GLOB_RECURSE staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*kvitor.exe" "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*kasalink.dll")
list(LENGTH staged n)
if(NOT n EQUAL 2)
  message(FATAL_ERROR "older_package: found ${n} of kvitor.exe and kasalink.dll in ${CPACK_TEMPORARY_INSTALL_DIRECTORY}: ${staged}")
endif()
foreach(f IN LISTS staged)
  file(APPEND "${f}" "kvitor: the older build of the upgrade test\n")
endforeach()
