# What `cmake --install` lays out, and the Debian package cpack builds from it:
# the host with vovi beside it in lib/qor-desktop (the host starts the vovi
# in its own folder), a command in bin, the desktop entry that also handles
# qor:// links, and the application icons.
set(QOR_PROGRAM_DIR lib/qor-desktop)
install(TARGETS qor-desktop vovi RUNTIME DESTINATION ${QOR_PROGRAM_DIR})
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
file(CREATE_LINK ../${QOR_PROGRAM_DIR}/qor-desktop ${CMAKE_BINARY_DIR}/packaging/qor-desktop SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/packaging/qor-desktop DESTINATION bin)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/app.qor.desktop.host.desktop DESTINATION share/applications)
foreach(size 32 128 256)
  install(FILES ${CMAKE_BINARY_DIR}/icons/app-${size}.png DESTINATION share/icons/hicolor/${size}x${size}/apps
          RENAME app.qor.desktop.host.png)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qor-desktop)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "qor desktop host: the qor assistant in the tray")
set(CPACK_PACKAGE_DESCRIPTION "The qor desktop host supervises the local daemon vovi, shows its state in the tray and the tray sheet, keeps the device key in the Secret Service and shows the service's web application beside an in-app browser panel. This build ships the stand-in vovi, which simulates the service.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "qor desktop developers <desktop@qor.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_STRIP_FILES ON)
# Dependencies from the libraries the two programs actually link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The update client loads libcurl when it makes its requests, so no link names it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.85.0)")
# The keyring holds the device key; a desktop brings one, a bare system may not.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager, xdg-utils")
include(CPack)
