# A Debian package of the desktop program: `cpack -G DEB` in a build directory.
set(CPACK_PACKAGE_NAME tessary)
set(CPACK_PACKAGE_VENDOR "Tessary")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Local-first desktop library of prompts")
set(CPACK_PACKAGE_DESCRIPTION
  "Tessary keeps reusable prompts (title, body, tags) in one SQLite file on your machine,\nwith a tray quick-copy window, daily readable backups and optional sync.")
set(CPACK_PACKAGE_CONTACT "Tessary developers <dev@tessary.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# xdg-open opens folders and the browser; the desktop database tools refresh the menus.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils")
# Chinese texts need a CJK font.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "desktop-file-utils, fonts-noto-cjk | fonts-wqy-microhei")
set(CPACK_STRIP_FILES ON)
include(CPack)
