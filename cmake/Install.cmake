# What `cmake --install` puts where, for both builds, and the packages made
# from it (cmake/Packaging.cmake). Components: library (kasalink's runtime),
# development (its header, import library, pkg-config file), kvitor (the
# program, kvitor-send, the sample settings, the docs, the desktop entries),
# fpsim (the virtual printer).
include(GNUInstallDirs)

# FILE gzipped into OUT as Debian wants it: the most compression, no name
# and no time stamp in the header (the same bytes from every build).
function(kvitor_gzip file out)
  execute_process(COMMAND gzip -9 -n -c ${file} OUTPUT_FILE ${out} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${file}: ${failed}")
  endif()
endfunction()

set(KVITOR_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
# Every page the README links, on both systems (the Linux package's README
# links the Windows pages too).
set(KVITOR_DOCS README.md docs/engine.md docs/link.md docs/shell.md docs/fpsim.md docs/figures.md docs/http.md docs/metrics.md docs/openapi.json
    docs/windows.md docs/windows-shell.md)

if(WIN32)
  # A shop PC: one folder, kvitor.exe beside kasalink.dll and kvitor.ini;
  # the caller's files in include/ and lib/, the docs in doc/.
  set(kvitor_bin .)
  set(kvitor_doc doc)
  set(kvitor_examples examples)
  install(TARGETS kasalink
          RUNTIME DESTINATION ${kvitor_bin} COMPONENT library
          ARCHIVE DESTINATION lib COMPONENT development)
  install(FILES ${PROJECT_SOURCE_DIR}/link/kasalink.def DESTINATION lib COMPONENT development)
  install(FILES ${PROJECT_SOURCE_DIR}/link/kasalink.h DESTINATION include COMPONENT development)
  # The licence and the changelog beside the README (the Linux packages
  # carry them as Debian's copyright file and changelog, below).
  list(APPEND KVITOR_DOCS LICENSE CHANGELOG.md)
else()
  if(KVITOR_PACKAGES)
    # The ABI is kept exact, so its SONAME stays libkasalink.so.1 for good.
    set_target_properties(kasalink PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION 1)
  endif()
  set(kvitor_bin ${CMAKE_INSTALL_BINDIR})
  set(kvitor_doc ${CMAKE_INSTALL_DATADIR}/doc/kvitor)
  set(kvitor_examples ${kvitor_doc}/examples)
  install(TARGETS kasalink
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development)
  install(FILES ${PROJECT_SOURCE_DIR}/link/kasalink.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
  configure_file(${KVITOR_PACKAGING_DIR}/linux/kasalink.pc.in ${CMAKE_BINARY_DIR}/generated/kasalink.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/generated/kasalink.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
          COMPONENT development)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/link.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libkasalink-dev
          COMPONENT development)
endif()

if(TARGET kvitor)
  if(NOT WIN32)
    # Installed, kvitor finds libkasalink.so where the system keeps its
    # libraries (packages) or in ../lib beside its bin/ (a prefix of its own).
    if(KVITOR_PACKAGES)
      set_target_properties(kvitor PROPERTIES INSTALL_RPATH "")
    else()
      set_target_properties(kvitor PROPERTIES INSTALL_RPATH "\$ORIGIN;\$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
    endif()
    install(FILES ${KVITOR_PACKAGING_DIR}/linux/kvitor.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
            COMPONENT kvitor)
    # The log-on start of every desktop that follows the XDG autostart rules:
    # /etc/xdg/autostart for the package (prefix /usr), else under the prefix,
    # so that `cmake --install --prefix DIR` writes nothing outside DIR.
    if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
      set(kvitor_autostart /etc/xdg/autostart)
    else()
      set(kvitor_autostart ${CMAKE_INSTALL_SYSCONFDIR}/xdg/autostart)
    endif()
    install(FILES ${KVITOR_PACKAGING_DIR}/linux/kvitor-autostart.desktop
            DESTINATION ${kvitor_autostart} RENAME kvitor.desktop COMPONENT kvitor)
    install(FILES ${KVITOR_PACKAGING_DIR}/linux/README.Debian DESTINATION ${kvitor_doc} COMPONENT kvitor)
    # The service: its units, user, folders and settings.
    include(${PROJECT_SOURCE_DIR}/cmake/LinuxService.cmake)
  endif()
  install(TARGETS kvitor RUNTIME DESTINATION ${kvitor_bin} COMPONENT kvitor)
  # A sample, never the live file: an upgrade keeps the shop's own settings.
  if(WIN32)
    install(FILES ${KVITOR_PACKAGING_DIR}/kvitor.ini.sample DESTINATION ${kvitor_bin} COMPONENT kvitor)
  else()
    install(FILES ${KVITOR_PACKAGING_DIR}/kvitor.ini.sample DESTINATION ${kvitor_examples} RENAME kvitor.ini
            COMPONENT kvitor)
  endif()
endif()
if(TARGET kvitor-send)
  install(TARGETS kvitor-send RUNTIME DESTINATION ${kvitor_bin} COMPONENT kvitor)
  # Its source, the worked example: both platform files, whichever is built.
  install(FILES ${PROJECT_SOURCE_DIR}/tools/kvitor-send/kvitor_send.cpp
                ${PROJECT_SOURCE_DIR}/tools/kvitor-send/log_verdict.h
                ${PROJECT_SOURCE_DIR}/tools/kvitor-send/log_verdict.cpp
                ${PROJECT_SOURCE_DIR}/tools/kvitor-send/job_journal.h
                ${PROJECT_SOURCE_DIR}/tools/kvitor-send/job_journal.cpp
                ${PROJECT_SOURCE_DIR}/tools/kvitor-send/outcome_json.h
                ${PROJECT_SOURCE_DIR}/tools/kvitor-send/outcome_json.cpp
                ${PROJECT_SOURCE_DIR}/tools/kvitor-send/send_platform.h
                ${PROJECT_SOURCE_DIR}/tools/kvitor-send/send_platform_posix.cpp
                ${PROJECT_SOURCE_DIR}/tools/kvitor-send/send_platform_win32.cpp
          DESTINATION ${kvitor_examples} COMPONENT kvitor)
endif()
# The README as installed: its links to kvitor-send's source lead to where
# the packages put that source (examples/, beside doc\ on Windows).
file(RELATIVE_PATH kvitor_examples_from_doc /${kvitor_doc} /${kvitor_examples})
file(READ ${PROJECT_SOURCE_DIR}/README.md kvitor_readme)
string(REPLACE "](tools/kvitor-send/" "](${kvitor_examples_from_doc}/" kvitor_readme "${kvitor_readme}")
string(REPLACE "](examples/" "](${kvitor_examples_from_doc}/" kvitor_readme "${kvitor_readme}")
file(WRITE ${CMAKE_BINARY_DIR}/generated/README.md.new "${kvitor_readme}")
file(COPY_FILE ${CMAKE_BINARY_DIR}/generated/README.md.new ${CMAKE_BINARY_DIR}/generated/README.md ONLY_IF_DIFFERENT)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
foreach(doc IN LISTS KVITOR_DOCS)
  get_filename_component(sub ${doc} DIRECTORY)
  set(from ${PROJECT_SOURCE_DIR}/${doc})
  if(doc STREQUAL "README.md")
    set(from ${CMAKE_BINARY_DIR}/generated/README.md)
  endif()
  install(FILES ${from} DESTINATION ${kvitor_doc}/${sub} COMPONENT kvitor)
endforeach()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/screenshots ${PROJECT_SOURCE_DIR}/docs/prometheus
        DESTINATION ${kvitor_doc}/docs COMPONENT kvitor)
# The HTTP clients to copy (Python, the browser till, C#, C through
# kasalink), beside kvitor-send's source.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${kvitor_examples} COMPONENT kvitor
        PATTERN CMakeLists.txt EXCLUDE)
# Their links into docs/ lead to where the packages put the docs (doc\docs\
# on Windows, beside examples\); installed after the folder, over its copy.
file(RELATIVE_PATH kvitor_doc_from_examples /${kvitor_examples}/kasalink /${kvitor_doc})
file(READ ${PROJECT_SOURCE_DIR}/examples/kasalink/README.md kvitor_example_readme)
string(REPLACE "](../../docs/" "](${kvitor_doc_from_examples}/docs/" kvitor_example_readme "${kvitor_example_readme}")
file(WRITE ${CMAKE_BINARY_DIR}/generated/examples-kasalink-README.md "${kvitor_example_readme}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/kasalink/README.md)
install(FILES ${CMAKE_BINARY_DIR}/generated/examples-kasalink-README.md DESTINATION ${kvitor_examples}/kasalink
        RENAME README.md COMPONENT kvitor)

if(TARGET fpsim)
  install(TARGETS fpsim RUNTIME DESTINATION ${kvitor_bin} COMPONENT fpsim)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/fpsim.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/fpsim COMPONENT fpsim)
endif()

if(NOT WIN32)
  # The manual pages, gzipped as Debian keeps them (made when cmake runs).
  set(kvitor_man_pages "")
  if(TARGET kvitor)
    list(APPEND kvitor_man_pages kvitor kvitor)
  endif()
  if(TARGET kvitor-send)
    list(APPEND kvitor_man_pages kvitor-send kvitor)
  endif()
  if(TARGET fpsim)
    list(APPEND kvitor_man_pages fpsim fpsim)
  endif()
  while(kvitor_man_pages)
    list(POP_FRONT kvitor_man_pages page component)
    set(source ${KVITOR_PACKAGING_DIR}/linux/man/${page}.1.in)
    configure_file(${source} ${CMAKE_BINARY_DIR}/generated/man/${page}.1 @ONLY)
    kvitor_gzip(${CMAKE_BINARY_DIR}/generated/man/${page}.1 ${CMAKE_BINARY_DIR}/generated/man/${page}.1.gz)
    install(FILES ${CMAKE_BINARY_DIR}/generated/man/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
            COMPONENT ${component})
  endwhile()

  if(KVITOR_PACKAGES)
    # Each package's copyright file (machine-readable, the licence of
    # LICENSE) and Debian changelog (made from CHANGELOG.md) in its doc
    # folder, and its lintian overrides.
    include(${PROJECT_SOURCE_DIR}/cmake/DebianChangelog.cmake)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
    kvitor_debian_changelog(SOURCE ${PROJECT_SOURCE_DIR}/CHANGELOG.md OUTPUT ${CMAKE_BINARY_DIR}/generated/changelog.Debian
                            VERSION ${PROJECT_VERSION} RELEASE 1 SOURCE_PACKAGE kvitor
                            MAINTAINER "Orelan <kvitor@orelan.invalid>")
    kvitor_gzip(${CMAKE_BINARY_DIR}/generated/changelog.Debian ${CMAKE_BINARY_DIR}/generated/changelog.Debian.gz)
    foreach(package_component IN ITEMS libkasalink1:library libkasalink-dev:development kvitor:kvitor fpsim:fpsim)
      string(REPLACE ":" ";" package_component ${package_component})
      list(GET package_component 0 package)
      list(GET package_component 1 component)
      install(FILES ${KVITOR_PACKAGING_DIR}/linux/copyright ${CMAKE_BINARY_DIR}/generated/changelog.Debian.gz
              DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
      # What lintian reports that does not apply to these packages, and why.
      install(FILES ${KVITOR_PACKAGING_DIR}/linux/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
              RENAME ${package} COMPONENT ${component})
    endforeach()
  endif()
endif()
