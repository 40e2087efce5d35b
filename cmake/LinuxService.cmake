# kvitor's service on Linux (kvitor --headless), included from
# cmake/Install.cmake: the system unit with its user (sysusers.d) and
# folders (tmpfiles.d) and its settings file, and the user unit. For the
# package (prefix /usr) the places Debian 12 uses; under another prefix
# everything stays below it.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(KVITOR_ETC /etc/kvitor)
  set(KVITOR_STATE /var/lib/kvitor)
  set(kvitor_system_units /lib/systemd/system)
else()
  set(KVITOR_ETC ${CMAKE_INSTALL_FULL_SYSCONFDIR}/kvitor)
  set(KVITOR_STATE ${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/lib/kvitor)
  set(kvitor_system_units lib/systemd/system)
endif()
set(KVITOR_BIN ${CMAKE_INSTALL_FULL_BINDIR})
set(KVITOR_DOC ${CMAKE_INSTALL_FULL_DATADIR}/doc/kvitor)
set(kvitor_service_in ${KVITOR_PACKAGING_DIR}/linux/systemd)
set(kvitor_service_out ${CMAKE_BINARY_DIR}/generated/systemd)
configure_file(${kvitor_service_in}/kvitor-system.service.in ${kvitor_service_out}/system/kvitor.service @ONLY)
configure_file(${kvitor_service_in}/kvitor-user.service.in ${kvitor_service_out}/user/kvitor.service @ONLY)
configure_file(${kvitor_service_in}/kvitor.sysusers.in ${kvitor_service_out}/sysusers/kvitor.conf @ONLY)
configure_file(${kvitor_service_in}/kvitor.tmpfiles.in ${kvitor_service_out}/tmpfiles/kvitor.conf @ONLY)
configure_file(${kvitor_service_in}/kvitor-service.ini.in ${kvitor_service_out}/kvitor.ini @ONLY)
install(FILES ${kvitor_service_out}/system/kvitor.service DESTINATION ${kvitor_system_units} COMPONENT kvitor)
install(FILES ${kvitor_service_out}/user/kvitor.service DESTINATION lib/systemd/user
        COMPONENT kvitor)
install(FILES ${kvitor_service_out}/sysusers/kvitor.conf DESTINATION lib/sysusers.d
        COMPONENT kvitor)
install(FILES ${kvitor_service_out}/tmpfiles/kvitor.conf DESTINATION lib/tmpfiles.d
        COMPONENT kvitor)
# The administrator's file (a conffile of the package: an upgrade keeps it).
install(FILES ${kvitor_service_out}/kvitor.ini DESTINATION ${KVITOR_ETC} COMPONENT kvitor)
