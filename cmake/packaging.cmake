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
Tessary keeps reusable prompts (title, body, tags) in one SQLite file on
your machine, with a tray quick-copy window, daily readable backups and
optional sync. The package holds the program and tessary-vault, its
command-line tool.")
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_SECTION utils)
# xdg-open opens folders and the browser; the desktop database tools refresh the menus.
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_DEPENDS "xdg-utils")
# Chinese texts need a CJK font.
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_RECOMMENDS "desktop-file-utils, fonts-noto-cjk | fonts-wqy-microhei")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME tessary-server)
set(CPACK_DEBIAN_SERVER_DESCRIPTION "Self-hostable sign-in, sync and update service for Tessary
tessary-server signs Tessary users in, syncs their prompts between devices
and serves downloads and updates, with an embedded SQLite database or
PostgreSQL. The package holds the program and a systemd unit
(tessary-server.service).")
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "")
set(CPACK_DEBIAN_SERVER_PACKAGE_RECOMMENDS "")
# The unit is enabled, started, restarted and stopped as Debian's own services are.
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/debian/tessary-server/postinst
  ${PROJECT_SOURCE_DIR}/packaging/debian/tessary-server/prerm
  ${PROJECT_SOURCE_DIR}/packaging/debian/tessary-server/postrm)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# What Debian asks of every package besides its programs: the copyright, the changelog
# (compressed without a timestamp, so a rebuild gives the same file) and a manual page
# for each program.
set(TESSARY_DEBIAN_DOCS ${CMAKE_BINARY_DIR}/debian-docs)
# The changelog's newest entry names the packages' version.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog TESSARY_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT TESSARY_CHANGELOG_TOP MATCHES "^tessary \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog: the newest entry is not version ${PROJECT_VERSION}")
endif()
add_custom_command(OUTPUT ${TESSARY_DEBIAN_DOCS}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TESSARY_DEBIAN_DOCS}
  COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/packaging/debian/changelog > ${TESSARY_DEBIAN_DOCS}/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog VERBATIM)
set(TESSARY_DEBIAN_FILES ${TESSARY_DEBIAN_DOCS}/changelog.gz)
foreach(page IN ITEMS tessary tessary-vault tessary-server)
  add_custom_command(OUTPUT ${TESSARY_DEBIAN_DOCS}/${page}.1.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TESSARY_DEBIAN_DOCS}
    COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/docs/man/${page}.1 > ${TESSARY_DEBIAN_DOCS}/${page}.1.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/${page}.1 VERBATIM)
  list(APPEND TESSARY_DEBIAN_FILES ${TESSARY_DEBIAN_DOCS}/${page}.1.gz)
endforeach()
add_custom_target(tessary_debian_docs ALL DEPENDS ${TESSARY_DEBIAN_FILES})

foreach(package IN ITEMS tessary tessary-server)
  if(package STREQUAL tessary)
    set(component Unspecified)
  else()
    set(component server)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${TESSARY_DEBIAN_DOCS}/changelog.gz
    DESTINATION share/doc/${package} COMPONENT ${component})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/${package}/lintian-overrides
    DESTINATION share/lintian/overrides RENAME ${package} COMPONENT ${component})
endforeach()
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/debian/strip-comments.cmake)
install(FILES ${TESSARY_DEBIAN_DOCS}/tessary.1.gz ${TESSARY_DEBIAN_DOCS}/tessary-vault.1.gz
  DESTINATION share/man/man1)
install(FILES ${TESSARY_DEBIAN_DOCS}/tessary-server.1.gz DESTINATION share/man/man1 COMPONENT server)
include(CPack)
