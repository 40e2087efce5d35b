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
  # A running kvitor holds kvitor.exe and kasalink.dll, which cannot be
  # replaced while it runs. The installer (and the uninstaller) ends every
  # kvitor of its desktop as closing its main window does, which is what
  # "Вихід" does: WM_CLOSE to its application window (class KvitorApplication,
  # app/shell/win32/backend_win32.cpp; older versions have it too). A job in
  # progress runs on that window's thread, so the message is taken when the
  # job has ended. The installer waits for the process to end (2 minutes at
  # most), keeps the token of the first kvitor it ended, and starts the new
  # kvitor.exe with it once the files are in place: as the same user, not
  # as the elevated installer. Where a kvitor does not end: a message (none
  # with /S), nothing changed, exit code 2. Before any file is copied every
  # program file already there is opened for writing; one that cannot be
  # (a sales program that loaded kasalink.dll) stops the installer the same
  # way, kvitor started again; AllowSkipFiles off makes a file that fails
  # later stop it too (NSIS would skip it, silently with /S). Exit code 3:
  # installed, but kvitor could not be started again (it starts at the next
  # log-on).
  set(CPACK_NSIS_DEFINES [[
  AllowSkipFiles off
  Var kvitor_ran
  Var kvitor_token
!macro KVITOR_END_RUNNING KEEP_TOKEN WHAT
  StrCpy $kvitor_ran 0
  StrCpy $kvitor_token 0
  StrCpy $R9 0
kvitor_end_next:
  FindWindow $R0 "KvitorApplication"
  StrCmp $R0 0 kvitor_end_done
  IntOp $R9 $R9 + 1
  IntCmp $R9 8 0 0 kvitor_end_failed
  StrCpy $kvitor_ran 1
  StrCpy $R1 0
  System::Call 'user32::GetWindowThreadProcessId(p R0, *i .R1)'
  System::Call 'kernel32::OpenProcess(i 0x00101400, i 0, i R1) p .R2'
  StrCmp $R2 0 kvitor_end_failed
!if ${KEEP_TOKEN} == 1
  StrCmp $kvitor_token 0 0 kvitor_end_ask
  System::Call 'advapi32::OpenProcessToken(p R2, i 0x0B, *p .R3) i .R4'
  IntCmp $R4 0 kvitor_end_ask
  System::Call 'advapi32::DuplicateTokenEx(p R3, i 0x02000000, p 0, i 2, i 1, *p .R5) i .R4'
  System::Call 'kernel32::CloseHandle(p R3)'
  IntCmp $R4 0 kvitor_end_ask
  StrCpy $kvitor_token $R5
kvitor_end_ask:
!endif
  DetailPrint "Ending kvitor (process $R1)"
  System::Call 'user32::PostMessageW(p R0, i 0x0010, p 0, p 0)'
  System::Call 'kernel32::WaitForSingleObject(p R2, i 120000) i .R4'
  System::Call 'kernel32::CloseHandle(p R2)'
  IntCmp $R4 0 kvitor_end_next
kvitor_end_failed:
  MessageBox MB_OK|MB_ICONSTOP "kvitor (process $R1) did not end within 2 minutes, or cannot be ended by this ${WHAT} (another user's). Nothing was changed. End kvitor from its tray menu and run the ${WHAT} again." /SD IDOK
  SetErrorLevel 2
  Quit
kvitor_end_done:
!macroend
Function kvitor_start_again
  StrCmp $kvitor_ran 1 0 kvitor_start_done
  StrCmp $kvitor_token 0 kvitor_start_failed
  System::Alloc 68
  Pop $R0
  System::Call '*$R0(i 68, i 0, i 0, i 0, i 0, i 0, i 0, i 0, i 0, i 0, i 0, i 0, i 0, p 0, p 0, p 0, p 0)'
  System::Alloc 16
  Pop $R1
  System::Call `advapi32::CreateProcessWithTokenW(p $kvitor_token, i 0, w "$INSTDIR\kvitor.exe", w '"$INSTDIR\kvitor.exe"', i 0, p 0, w "$INSTDIR", p R0, p R1) i .R2`
  System::Call '*$R1(p .R3, p .R4)'
  System::Free $R0
  System::Free $R1
  System::Call 'kernel32::CloseHandle(p $kvitor_token)'
  StrCpy $kvitor_token 0
  IntCmp $R2 0 kvitor_start_failed
  System::Call 'kernel32::CloseHandle(p R3)'
  System::Call 'kernel32::CloseHandle(p R4)'
  DetailPrint "kvitor started again"
  Goto kvitor_start_done
kvitor_start_failed:
  MessageBox MB_OK|MB_ICONEXCLAMATION "kvitor was ended for the installation and could not be started again as its user. It starts at the next log-on, or from the start menu." /SD IDOK
  SetErrorLevel 3
kvitor_start_done:
FunctionEnd
]])
  # Each program file must open for writing. A program that has just ended
  # (the old kvitor, or a kvitor-send that was waiting for its job's outcome)
  # may hold a file a moment longer: each is tried for up to 10 s.
  set(kvitor_replace_checks "")
  set(kvitor_check 0)
  foreach(f IN LISTS kvitor_program_files)
    math(EXPR kvitor_check "${kvitor_check} + 1")
    string(APPEND kvitor_replace_checks "  StrCpy $R1 \"$INSTDIR\\${f}\"\n  StrCpy $R6 0\n"
                                        "kvitor_try_${kvitor_check}:\n  IfFileExists \"$R1\" 0 kvitor_free_${kvitor_check}\n"
                                        "  ClearErrors\n  FileOpen $R0 \"$R1\" a\n  IfErrors 0 kvitor_open_${kvitor_check}\n"
                                        "  IntOp $R6 $R6 + 1\n  IntCmp $R6 20 kvitor_held\n  Sleep 500\n  Goto kvitor_try_${kvitor_check}\n"
                                        "kvitor_open_${kvitor_check}:\n  FileClose $R0\nkvitor_free_${kvitor_check}:\n")
  endforeach()
  set(kvitor_folder_check [[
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
  set(CPACK_NSIS_EXTRA_PREINSTALL_COMMANDS "${kvitor_folder_check}
  !insertmacro KVITOR_END_RUNNING 1 installer
${kvitor_replace_checks}  Goto kvitor_replaceable
kvitor_held:
  MessageBox MB_OK|MB_ICONSTOP \"$R1 cannot be replaced: another program has it open (such as a sales program that loaded kasalink.dll). Close it and run the installer again; nothing was changed.\" /SD IDOK
  Call kvitor_start_again
  SetErrorLevel 2
  Quit
kvitor_replaceable:
")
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
  Call kvitor_start_again
")
  # The start-menu folder's own entries: made and removed where CPack makes
  # and removes its own (the folder's name is known there, in $MUI_TEMP for
  # the uninstaller).
  set(CPACK_NSIS_CREATE_ICONS_EXTRA [[
  CreateShortCut "$SMPROGRAMS\$STARTMENU_FOLDER\README.lnk" "$INSTDIR\doc\README.md"
]])
  set(CPACK_NSIS_DELETE_ICONS_EXTRA [[
  Delete "$SMPROGRAMS\$MUI_TEMP\README.lnk"
]])
  # The uninstaller ends kvitor first, as the installer does (it is not
  # started again); then the files and every entry go.
  set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS [[
  !insertmacro KVITOR_END_RUNNING 0 uninstaller
  Delete "$SMSTARTUP\kvitor.lnk"
]])
else()
  set(CPACK_GENERATOR DEB)
  # Each package's description is its component's: the first line its
  # synopsis, the lines after it the long description, an empty line between
  # paragraphs (CPackDeb begins each line with a space and makes an empty one
  # " ."; with the project's summary set it would put that above them all).
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
  # CPackDeb with one change (cmake/cpack/Internal/CPack/CPackDeb.cmake): a
  # package with a triggers file gets no ldconfig scripts.
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/generated/cpack-project.cmake)
  file(WRITE ${CPACK_PROJECT_CONFIG_FILE} "list(PREPEND CMAKE_MODULE_PATH \"${PROJECT_SOURCE_DIR}/cmake/cpack\")\n")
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
  # The shlibs file: a program built against this version needs at least it
  # (the ABI only grows). The symbols file (packaging/linux/
  # libkasalink1.symbols): every export with the version that brought it, so
  # that a program needs only the version of the newest function it calls; a
  # new export is added there with its version (the package test compares it
  # with the library). The ldconfig trigger refreshes the loader's cache.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/generated/deb-libkasalink1)
  foreach(control triggers symbols)
    file(COPY_FILE ${PROJECT_SOURCE_DIR}/packaging/linux/libkasalink1.${control}
         ${CMAKE_BINARY_DIR}/generated/deb-libkasalink1/${control})
  endforeach()
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/generated/deb-libkasalink1/triggers
      ${CMAKE_BINARY_DIR}/generated/deb-libkasalink1/symbols)
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_STRICT_PERMISSION ON)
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
  # Beside the libraries dpkg-shlibdeps finds: Qt's own Ukrainian texts (the
  # file dialog, the calendar, the standard buttons), which kvitor loads
  # from Qt's translations folder.
  set(CPACK_DEBIAN_KVITOR_PACKAGE_DEPENDS "libkasalink1 ${same_version}, qt6-translations-l10n")
  set(CPACK_DEBIAN_KVITOR_PACKAGE_RECOMMENDS fpsim)
  # conffiles: what the package puts in /etc is the administrator's to
  # change (an autostart entry with Hidden=true, the service's settings
  # file), kept by upgrades.
  set(CPACK_DEBIAN_KVITOR_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/generated/deb-kvitor/postinst
      ${CMAKE_BINARY_DIR}/generated/deb-kvitor/conffiles)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/generated/deb-kvitor)
  file(COPY_FILE ${PROJECT_SOURCE_DIR}/packaging/linux/kvitor.postinst ${CMAKE_BINARY_DIR}/generated/deb-kvitor/postinst)
  file(COPY_FILE ${PROJECT_SOURCE_DIR}/packaging/linux/kvitor.conffiles ${CMAKE_BINARY_DIR}/generated/deb-kvitor/conffiles)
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

The user who runs kvitor must be in the group dialout to open the serial
port (as root: usermod -aG dialout USER, then log in again).")

  set(CPACK_DEBIAN_FPSIM_PACKAGE_NAME fpsim)
  set(CPACK_DEBIAN_FPSIM_PACKAGE_SECTION devel)
  set(CPACK_COMPONENT_FPSIM_DESCRIPTION "Virtual Datecs FP-3530T fiscal printer
fpsim plays the printer on a pseudo-terminal: the paper tape, the customer
display, an event log of every request, and faults on demand (lost and
damaged replies, NAK, switched off, paper out or nearly out, cover open).
For testing a sales program's integration without a printer.")
endif()

include(CPack)
