# The packages, made by CPack from the install rules (cmake/Install.cmake):
#   Linux (a build with -DKVITOR_PACKAGES=ON -DCMAKE_INSTALL_PREFIX=/usr):
#     cpack -G DEB   libkasalink1, libkasalink-dev, kvitor, fpsim (.deb each)
#   Windows (the mingw-w64 build):
#     cpack -G ZIP   kvitor-<version>-win32.zip, the folder to unpack
#     cpack -G NSIS  kvitor-<version>-win32.exe, the installer (/S: silent)
# The version is the project's, the one kvitor --version prints.
set(CPACK_PACKAGE_NAME kvitor)
set(CPACK_PACKAGE_VENDOR "Orelan")
set(CPACK_PACKAGE_CONTACT "Orelan <kvitor@orelan.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Driver for the Datecs FP-3530T fiscal printer: kasalink and kvitor")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP NSIS)
  set(CPACK_SYSTEM_NAME win32)
  set(CPACK_PACKAGE_FILE_NAME kvitor-${PROJECT_VERSION}-win32)
  set(CPACK_PACKAGE_INSTALL_DIRECTORY kvitor)
  set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY kvitor)
  # One archive, one installer, all components in them.
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  set(CPACK_MONOLITHIC_INSTALL ON)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  # C:\kvitor, not Program Files: kvitor keeps "kvitor.ini" beside kvitor.exe,
  # and the shop's operator (no administrator) must be able to save it.
  set(CPACK_NSIS_INSTALL_ROOT "C:")
  set(CPACK_NSIS_PACKAGE_NAME kvitor)
  set(CPACK_NSIS_DISPLAY_NAME "kvitor ${PROJECT_VERSION} (Datecs FP-3530T)")
  set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/app/shell/win32/kvitor.ico)
  set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/app/shell/win32/kvitor.ico)
  set(CPACK_NSIS_INSTALLED_ICON_NAME kvitor.exe)
  set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
  # An upgrade installs over the old version in place (the same folder,
  # silently with /S): the program files are replaced, kvitor.ini,
  # kvitor.secret and every file kvitor wrote stay. (Running the old
  # uninstaller first would stop a silent upgrade with a message box where
  # its folder was removed by hand.)
  set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL OFF)
  # Start menu: kvitor itself, beside CPack's uninstall entry.
  set(CPACK_PACKAGE_EXECUTABLES kvitor kvitor)
  # The log-on entry (the Startup folder of all users) and the settings: a
  # kvitor.ini made from the sample only where there is none, so that an
  # upgrade keeps the shop's own; kvitor.secret is never touched.
  set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS [[
  CreateShortCut "$SMSTARTUP\kvitor.lnk" "$INSTDIR\kvitor.exe"
  IfFileExists "$INSTDIR\kvitor.ini" +2 0
  CopyFiles /SILENT "$INSTDIR\kvitor.ini.sample" "$INSTDIR\kvitor.ini"
  CreateShortCut "$SMPROGRAMS\$STARTMENU_FOLDER\README.lnk" "$INSTDIR\doc\README.md"
]])
  set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS [[
  Delete "$SMSTARTUP\kvitor.lnk"
  Delete "$SMPROGRAMS\$MUI_TEMP\README.lnk"
]])
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL library development kvitor fpsim)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_PACKAGE_SECTION misc)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # kvitor needs libkasalink.so.1 of this build; dpkg-shlibdeps finds it here.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/link)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://orelan.invalid/kvitor")
  set(same_version "(= ${PROJECT_VERSION}-1)")

  set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libkasalink1)
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
  set(CPACK_COMPONENT_LIBRARY_DESCRIPTION "Link library of the Datecs FP-3530T fiscal printer
 kasalink owns the printer's serial port and its framed command protocol:
 one function per printer command, the reply in one record handed to a
 callback. Used by kvitor and by sales programs that drive the printer
 themselves.")

  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libkasalink-dev)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libkasalink1 ${same_version}")
  set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "Development files of kasalink, the fiscal printer link
 kasalink.h (the library's manual: every function, the data text it sends,
 its refusals), the libkasalink.so link and a pkg-config file (kasalink).")

  set(CPACK_DEBIAN_KVITOR_PACKAGE_NAME kvitor)
  set(CPACK_DEBIAN_KVITOR_PACKAGE_DEPENDS "libkasalink1 ${same_version}")
  set(CPACK_DEBIAN_KVITOR_PACKAGE_RECOMMENDS fpsim)
  set(CPACK_DEBIAN_KVITOR_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/generated/deb-kvitor/postinst)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/generated/deb-kvitor)
  file(COPY_FILE ${PROJECT_SOURCE_DIR}/packaging/linux/kvitor.postinst ${CMAKE_BINARY_DIR}/generated/deb-kvitor/postinst)
  set(CPACK_DEBIAN_KVITOR_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_COMPONENT_KVITOR_DESCRIPTION "Tray program of the Datecs FP-3530T fiscal printer
 kvitor polls the job file that a shop's sales program writes, prints its
 receipts, reports and cash operations on the fiscal printer and leaves the
 outcome in error.log. The operator runs X and Z reports, cash in and out and
 the printer's clock from its tray menu (Ukrainian). It starts at log-on
 (XDG autostart). kvitor-send hands one job to it and prints the outcome.
 .
 The user who runs kvitor must be in the group dialout to open the serial
 port: adduser USER dialout, then log in again.")

  set(CPACK_DEBIAN_FPSIM_PACKAGE_NAME fpsim)
  set(CPACK_DEBIAN_FPSIM_PACKAGE_SECTION devel)
  set(CPACK_COMPONENT_FPSIM_DESCRIPTION "Virtual Datecs FP-3530T fiscal printer
 fpsim plays the printer on a pseudo-terminal: the paper tape, the customer
 display, an event log of every request, and faults on demand (lost and
 damaged replies, NAK, switched off, paper out or nearly out, cover open).
 For testing a sales program's integration without a printer.")
endif()

include(CPack)
