# cpack -G DEB reads this in place of CMake's own CPackDeb.cmake (the packages'
# CPACK_PROJECT_CONFIG_FILE puts this folder first in CMAKE_MODULE_PATH). It
# runs CMake's, then changes one thing: CMake writes postinst and postrm
# scripts that call ldconfig for every package with a shared library in
# /usr/lib; a package whose control files hold a triggers file (libkasalink1:
# "activate-noawait ldconfig") has dpkg refresh the loader's cache itself, as
# Debian's policy asks, and gets no such scripts.
include(${CMAKE_ROOT}/Modules/Internal/CPack/CPackDeb.cmake)

foreach(kvitor_control_file IN LISTS GEN_CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA)
  get_filename_component(kvitor_control_name "${kvitor_control_file}" NAME)
  if(kvitor_control_name STREQUAL "triggers")
    set(GEN_CPACK_DEBIAN_GENERATE_POSTINST 0)
    set(GEN_CPACK_DEBIAN_GENERATE_POSTRM 0)
  endif()
endforeach()
