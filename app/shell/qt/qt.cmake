# The Qt 6 backend and the Linux kvitor program (included from the shell's
# CMakeLists when Qt 6 Widgets is found).
add_library(kvitor_qt STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/qt/qt_peer.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/qt/qt_windows.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/qt/qt_static_controls.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/qt/qt_edits.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/qt/qt_calculator.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/qt/qt_buttons.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/qt/qt_non_visual.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/qt/qt_file_wake.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/qt/qt_backend.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/qt/qt_service.cpp
)
target_link_libraries(kvitor_qt PUBLIC kvitor_controls kvitor_engine Qt6::Widgets)
set_target_properties(kvitor_qt PROPERTIES AUTOMOC OFF POSITION_INDEPENDENT_CODE ON)

# The service's readiness and stop for systemd (sd_notify), from Debian's
# libsystemd-dev.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBSYSTEMD REQUIRED IMPORTED_TARGET libsystemd)

add_executable(kvitor ${CMAKE_CURRENT_SOURCE_DIR}/qt/main.cpp)
target_link_libraries(kvitor PRIVATE kvitor_command_line kvitor_forms kvitor_qt kvitor_posix kvitor_engine kasalink Qt6::Widgets
                      PkgConfig::LIBSYSTEMD)
# A copy of kvitor and libkasalink.so in one folder runs from there.
set_target_properties(kvitor PROPERTIES BUILD_RPATH "\$ORIGIN;$<TARGET_FILE_DIR:kasalink>" INSTALL_RPATH "\$ORIGIN")
