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
  # and the shop's operator (no administrator) must be able to save it. The
  # installer gives the folder an access list of its own (below): the program
  # files only administrators can change, kvitor.ini every user.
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
  # The access list of the program folder. The log-on entry runs kvitor.exe
  # for every user who logs on, so no ordinary user may change what it runs:
  # the folder does not inherit C:\'s list (where Authenticated Users may
  # modify whatever is created below it), and is, by well-known SIDs so that
  # it holds in every language of Windows:
  #   Administrators (S-1-5-32-544), SYSTEM (S-1-5-18): full control, inherited
  #   Users (S-1-5-32-545): read and run the folder itself, and create files
  #     in it (WD): kvitor writes kvitor.secret, kvitor.token and, with
  #     DATAFILE there, error.log, kvitor.journal and the rest beside
  #     kvitor.exe, each through a new temporary file renamed over the old.
  #     Not delete or rename what is there (no DC), not make folders (no AD).
  #   CREATOR OWNER (S-1-3-0): modify, inherited by what is created: a file a
  #     user's kvitor creates there is that user's to change, and no other
  #     user's to read or run, so a DLL one user drops beside kvitor.exe is
  #     not loaded by another user's kvitor.
  # The program files (the installer's own) are owned by Administrators,
  # their own entries dropped (a file written over in place keeps its old
  # owner and list), and read and run by Users. kvitor.ini every user may
  # read and write (R and W, spelled out), not run, delete or rename: with
  # DELETE a user could rename it into a DLL beside kvitor.exe that every
  # user may read. Files kvitor wrote keep their owner, and their inherited
  # entries follow the folder's. The first icacls that fails stops the
  # installer: a message box (none with /S), no log-on entry, exit code 2.
  set(kvitor_program_files kvitor.exe kasalink.dll kvitor-send.exe kvitor.ini.sample Uninstall.exe)
  set(kvitor_program_folders include lib doc examples)
  set(kvitor_acl_steps
      [["$INSTDIR" /setowner *S-1-5-32-544]]
      [["$INSTDIR" /reset]]
      [["$INSTDIR" /inheritance:r /grant:r *S-1-5-32-544:(OI)(CI)F *S-1-5-18:(OI)(CI)F *S-1-3-0:(OI)(CI)(IO)M *S-1-5-32-545:(RX)]]
      [["$INSTDIR" /grant *S-1-5-32-545:(WD)]])
  foreach(f IN LISTS kvitor_program_files)
    list(APPEND kvitor_acl_steps "\"$INSTDIR\\${f}\" /setowner *S-1-5-32-544" "\"$INSTDIR\\${f}\" /reset"
         "\"$INSTDIR\\${f}\" /grant:r *S-1-5-32-545:(RX)")
  endforeach()
  foreach(d IN LISTS kvitor_program_folders)
    list(APPEND kvitor_acl_steps "\"$INSTDIR\\${d}\" /setowner *S-1-5-32-544 /T" "\"$INSTDIR\\${d}\" /reset /T"
         "\"$INSTDIR\\${d}\" /grant:r *S-1-5-32-545:(OI)(CI)(RX)")
  endforeach()
  list(APPEND kvitor_acl_steps [["$INSTDIR\kvitor.ini" /grant *S-1-5-32-545:(RD,REA,RA,RC,S,WD,AD,WEA,WA)]])
  set(kvitor_acl_commands "")
  foreach(step IN LISTS kvitor_acl_steps)
    string(APPEND kvitor_acl_commands "  nsExec::ExecToLog '\"$SYSDIR\\icacls.exe\" ${step}'\n"
                                      "  Pop $0\n  StrCmp $0 0 0 kvitor_acl_failed\n")
  endforeach()
  # The folder's list is inherited by everything in it, so the installer
  # wants a folder of kvitor's own: Windows, Program Files or the profile
  # folder is refused before anything is copied (exit code 2). A drive's root
  # NSIS itself never takes (AllowRootDirInstall is off; /S /D=C:\ installs
  # into the default folder).
  set(CPACK_NSIS_EXTRA_PREINSTALL_COMMANDS [[
  StrCmp "$INSTDIR" "$WINDIR" kvitor_folder_refused
  StrCmp "$INSTDIR" "$PROGRAMFILES" kvitor_folder_refused
  StrCmp "$INSTDIR" "$PROGRAMFILES64" kvitor_folder_refused
  StrCmp "$INSTDIR" "$PROFILE" kvitor_folder_refused
  Goto kvitor_folder_ok
kvitor_folder_refused:
  MessageBox MB_OK|MB_ICONSTOP "kvitor needs a folder of its own, such as C:\kvitor, not $INSTDIR: the installer sets that folder's access list, and with it that of everything in it." /SD IDOK
  SetErrorLevel 2
  Quit
kvitor_folder_ok:
]])
  # The settings (a kvitor.ini made from the sample only where there is none,
  # so that an upgrade keeps the shop's own; kvitor.secret is never touched),
  # the access list, then the log-on entry (the Startup folder of all users).
  set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "
  IfFileExists \"$INSTDIR\\kvitor.ini\" +2 0
  CopyFiles /SILENT \"$INSTDIR\\kvitor.ini.sample\" \"$INSTDIR\\kvitor.ini\"
${kvitor_acl_commands}  Goto kvitor_acl_done
kvitor_acl_failed:
  Delete \"$SMSTARTUP\\kvitor.lnk\"
  MessageBox MB_OK|MB_ICONSTOP \"The access list of $INSTDIR could not be set (icacls: $0). Ordinary users could change the program there, so kvitor does not start at log-on. Run the installer again as an administrator.\" /SD IDOK
  SetErrorLevel 2
  Quit
kvitor_acl_done:
  CreateShortCut \"$SMSTARTUP\\kvitor.lnk\" \"$INSTDIR\\kvitor.exe\"
  CreateShortCut \"$SMPROGRAMS\\$STARTMENU_FOLDER\\README.lnk\" \"$INSTDIR\\doc\\README.md\"
")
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
  # The service's settings file is the administrator's: a conffile.
  set(CPACK_DEBIAN_KVITOR_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/generated/deb-kvitor/postinst
      ${CMAKE_BINARY_DIR}/generated/deb-kvitor/conffiles)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/generated/deb-kvitor)
  file(COPY_FILE ${PROJECT_SOURCE_DIR}/packaging/linux/kvitor.postinst ${CMAKE_BINARY_DIR}/generated/deb-kvitor/postinst)
  file(WRITE ${CMAKE_BINARY_DIR}/generated/deb-kvitor/conffiles "/etc/kvitor/kvitor.ini\n")
  set(CPACK_DEBIAN_KVITOR_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_COMPONENT_KVITOR_DESCRIPTION "Tray program of the Datecs FP-3530T fiscal printer
 kvitor polls the job file that a shop's sales program writes, prints its
 receipts, reports and cash operations on the fiscal printer and leaves the
 outcome in error.log. The operator runs X and Z reports, cash in and out and
 the printer's clock from its tray menu (Ukrainian). It starts at log-on
 (XDG autostart). kvitor-send hands one job to it and prints the outcome.
 kvitor --headless is the same without a display, as a systemd service:
 the system unit kvitor.service (user kvitor, settings in /etc/kvitor) or
 the user unit of the same name.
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
