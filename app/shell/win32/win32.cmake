# The Win32 backend of the control layer and kvitor.exe (included from the
# shell's CMakeLists on Windows): a 32-bit GUI program that binds
# kasalink.dll through its import library when it is loaded.
add_library(kvitor_win32 STATIC
  ${CMAKE_CURRENT_LIST_DIR}/wide_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform_win32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serial_ports_win32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/backend_win32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/peer_win32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/form_win32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/simple_controls_win32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/masked_edit_win32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/date_edit_win32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/amount_edit_win32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/clock_win32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image_win32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tray_menu_win32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/icon_win32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_dialog_win32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_wake_win32.cpp
)
target_include_directories(kvitor_win32 PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kvitor_win32 PUBLIC kvitor_controls kvitor_engine comctl32 comdlg32 crypt32 setupapi advapi32 shell32 gdi32 user32)
# Wide-character API throughout; nothing below Windows 7.
target_compile_definitions(kvitor_win32 PUBLIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)

add_executable(kvitor WIN32
  ${CMAKE_CURRENT_LIST_DIR}/main_win32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kvitor.rc
)
target_link_libraries(kvitor PRIVATE kvitor_command_line kvitor_forms kvitor_win32 kvitor_engine kasalink)
# wWinMain is the entry point.
target_link_options(kvitor PRIVATE -municode)
# The manifest carries the version too; kvitor.rc finds it on the include path.
configure_file(${CMAKE_CURRENT_LIST_DIR}/kvitor.manifest.in ${CMAKE_BINARY_DIR}/generated/kvitor.manifest @ONLY)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/kvitor.rc PROPERTIES
  OBJECT_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/kvitor.ico;${CMAKE_BINARY_DIR}/generated/kvitor.manifest;${CMAKE_BINARY_DIR}/generated/kvitor_version.h;${CMAKE_CURRENT_LIST_DIR}/resource_ids.h")
# kvitor.exe and kasalink.dll side by side, as on the shop's PC.
add_custom_command(TARGET kvitor POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:kasalink> $<TARGET_FILE_DIR:kvitor>
  VERBATIM)
