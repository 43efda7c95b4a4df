# Debian packages, `cpack -G DEB` in a build directory: `tessary`, the desktop program (every
# file installed without a component), and `tessary-server`, the service (the `server`
# component), each depending only on what its own files need.
set(CPACK_PACKAGE_NAME tessary)
set(CPACK_PACKAGE_VENDOR "Tessary")
set(CPACK_PACKAGE_CONTACT "Tessary developers <dev@tessary.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Unspecified server)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)

# Each package's description starts with its one-line summary.
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME tessary)
set(CPACK_DEBIAN_UNSPECIFIED_DESCRIPTION "Local-first desktop library of prompts
Tessary keeps reusable prompts (title, body, tags) in one SQLite file on your machine,
with a tray quick-copy window, daily readable backups and optional sync.")
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_SECTION utils)
# xdg-open opens folders and the browser; the desktop database tools refresh the menus.
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_DEPENDS "xdg-utils")
# Chinese texts need a CJK font.
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_RECOMMENDS "desktop-file-utils, fonts-noto-cjk | fonts-wqy-microhei")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME tessary-server)
set(CPACK_DEBIAN_SERVER_DESCRIPTION "Self-hostable sign-in, sync and update service for Tessary
tessary-server signs Tessary users in, syncs their prompts between devices and serves
downloads and updates, with an embedded SQLite database or PostgreSQL. The package
holds the program and a systemd unit (tessary-server.service).")
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "")
set(CPACK_DEBIAN_SERVER_PACKAGE_RECOMMENDS "")
include(CPack)
