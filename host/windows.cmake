# The Windows host: the same core over host/platform/windows (Win32,
# WebView2, Credential Manager, WinHTTP), a GUI program with its icons in its
# resources, and the engine's loader beside it.

file(GLOB_RECURSE QOR_LIB_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/platform/windows/*.cpp)
list(REMOVE_ITEM QOR_LIB_SOURCES ${QOR_LINK_SOURCES})
include(${CMAKE_CURRENT_SOURCE_DIR}/assets.cmake)

add_library(qor_desktop_lib STATIC ${QOR_LIB_SOURCES} ${QOR_STORED_PAGES_CPP} ${QOR_ICONS_CPP} ${QOR_COPY_CPP})
target_compile_definitions(qor_desktop_lib PRIVATE
  QOR_DEFAULT_ORIGIN="${QOR_SERVICE_ORIGIN}" QOR_SEARCH_ORIGIN="${QOR_SEARCH_ORIGIN}"
  QOR_UPDATE_PUBKEY="${QOR_UPDATE_PUBKEY}")
target_include_directories(qor_desktop_lib PUBLIC
  ${CMAKE_CURRENT_SOURCE_DIR}/src
  ${CMAKE_CURRENT_SOURCE_DIR}/platform)
target_compile_options(qor_desktop_lib PRIVATE -Wall -Wextra)
target_link_libraries(qor_desktop_lib PUBLIC qor_link qor_webview2
  Threads::Threads nlohmann_json::nlohmann_json PkgConfig::SODIUM PkgConfig::ZLIB
  advapi32 bcrypt shell32 shlwapi ole32 oleaut32 user32 gdi32 comctl32 comdlg32 winhttp wtsapi32 ws2_32 mswsock)

# The composition root of the Windows host.
add_library(qor_desktop_entry STATIC app/windows/entry.cpp)
target_include_directories(qor_desktop_entry PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/app/windows)
target_compile_options(qor_desktop_entry PRIVATE -Wall -Wextra)
target_link_libraries(qor_desktop_entry PUBLIC qor_desktop_lib)

configure_file(${CMAKE_CURRENT_SOURCE_DIR}/app/windows/qor.rc.in ${CMAKE_CURRENT_BINARY_DIR}/qor.rc @ONLY)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/qor.rc PROPERTIES OBJECT_DEPENDS ${QOR_ICONS_CPP})
add_executable(qor-desktop WIN32 app/windows/main.cpp ${CMAKE_CURRENT_BINARY_DIR}/qor.rc)
target_link_libraries(qor-desktop PRIVATE qor_desktop_entry)
target_link_options(qor-desktop PRIVATE -municode)
add_dependencies(qor-desktop vovi)
set_target_properties(qor-desktop PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
# The engine's loader is loaded at run time from the program's own folder.
add_custom_command(TARGET qor-desktop POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${QOR_WEBVIEW2}/x64/WebView2Loader.dll ${CMAKE_BINARY_DIR}/bin/)

# The installer (NSIS, per-user): the program, vovi and the engine's loader,
# stripped of their debugging information, into qor-desktop-setup-VERSION.exe.
find_program(QOR_MAKENSIS makensis REQUIRED)
set(QOR_INSTALLER_STAGE ${CMAKE_BINARY_DIR}/installer)
set(QOR_INSTALLER ${CMAKE_BINARY_DIR}/qor-desktop-setup-${PROJECT_VERSION}.exe)
add_custom_command(OUTPUT ${QOR_INSTALLER}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QOR_INSTALLER_STAGE}
  COMMAND ${CMAKE_STRIP} -o ${QOR_INSTALLER_STAGE}/qor-desktop.exe $<TARGET_FILE:qor-desktop>
  COMMAND ${CMAKE_STRIP} -o ${QOR_INSTALLER_STAGE}/vovi.exe $<TARGET_FILE:vovi>
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${QOR_WEBVIEW2}/x64/WebView2Loader.dll ${QOR_INSTALLER_STAGE}/
  COMMAND ${QOR_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DBIN=${QOR_INSTALLER_STAGE}
    -DICON=${QOR_ICONS_DIR}/app.ico -DOUTFILE=${QOR_INSTALLER} ${CMAKE_SOURCE_DIR}/packaging/windows/qor.nsi
  DEPENDS qor-desktop vovi ${QOR_ICONS_CPP} ${CMAKE_SOURCE_DIR}/packaging/windows/qor.nsi
  COMMENT "Building the installer")
add_custom_target(installer ALL DEPENDS ${QOR_INSTALLER})
