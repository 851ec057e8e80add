# The Debian package: cpack -G DEB in the build folder (scripts/package).
# Its version, QUORVEX_DEBIAN_VERSION, is made with the programs' own
# (cmake/build_version.cmake): "-beta.4" becomes "~beta.4", which sorts
# before the release it leads up to.
configure_file(changelog.in ${CMAKE_CURRENT_BINARY_DIR}/changelog @ONLY)
set(_changelog_gz ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${_changelog_gz}
  COMMAND gzip -9 -n -c ${CMAKE_CURRENT_BINARY_DIR}/changelog > ${_changelog_gz}
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog)
add_custom_target(quorvex_changelog ALL DEPENDS ${_changelog_gz})
install(FILES ${_changelog_gz} DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvex)
set(CPACK_PACKAGE_VENDOR Quorvex)
set(CPACK_PACKAGE_VERSION ${QUORVEX_DEBIAN_VERSION})
set(CPACK_PACKAGE_CONTACT "Quorvex developers <dev@quorvex.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "workspace for remote machines over SSH")
# The extended description; CPack puts the summary above it.
set(CPACK_PACKAGE_DESCRIPTION "Quorvex keeps saved hosts and their credentials, SSH and local terminals,
a two-pane SFTP explorer with resumable transfers, and port forwards in one
window. Passwords and passphrases are kept in the desktop's Secret Service.
.
The console program quorvex-cli lets scripts and coding agents list the
saved hosts, run commands and copy files through the running Quorvex,
without seeing a password or key.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://quorvex.app/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The interface is Chinese; without a CJK font it shows empty boxes.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-cjk | fonts-wqy-microhei | fonts-wqy-zenhei")
# Passwords are saved only where a Secret Service keeps them.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | keepassxc | kwalletmanager, qt6-translations-l10n")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
