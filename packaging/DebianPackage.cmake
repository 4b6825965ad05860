# The Debian package of a stand-in build: `cpack` in a build configured with
# -DCMAKE_INSTALL_PREFIX=/usr makes thermal-cgi_<version>_<arch>.deb. Its
# dependencies are computed from the binaries (dpkg-shlibdeps).
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(STATUS "Debian package: configure with -DCMAKE_INSTALL_PREFIX=/usr to build it")
  return()
endif()

set(package thermal-cgi)
set(version 1.0.0)
set(maintainer "Thermal camera team <thermal@example.com>")
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${package})

# Debian's changelog and copyright files; the changelog compressed as Debian
# wants it (gzip -9n: no name, no time stamp, the same bytes every build).
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(debian/changelog.in changelog @ONLY)
execute_process(COMMAND gzip -9nf ${CMAKE_CURRENT_BINARY_DIR}/changelog COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz debian/copyright
        DESTINATION ${doc_dir} COMPONENT programs)

# The maintainer scripts, and the files under /etc that dpkg keeps a user's
# changes to.
set(conffiles "")
foreach(conffile ${THERMAL_INSTALL_LIGHTTPDDIR}/50-thermal-cgi.conf)
  thermal_full_path(path ${conffile})
  string(APPEND conffiles "${path}\n")
endforeach()
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/control/conffiles "${conffiles}")
foreach(script postinst postrm)
  file(COPY debian/${script} DESTINATION ${CMAKE_CURRENT_BINARY_DIR}/control
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                        WORLD_READ WORLD_EXECUTE)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${package})
set(CPACK_PACKAGE_VERSION ${version})
set(CPACK_PACKAGE_CONTACT "${maintainer}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "HTTP request interface of a thermal network camera")
set(CPACK_PACKAGE_DESCRIPTION
    "Small CGI programs that answer temperature-measurement and isotherm requests
with XML documents, for lighttpd, with the stand-ins for the camera platform:
the parameter store (on SQLite) with its tool tresselctl, and a simulated
image-control D-Bus service, imagecontrold.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "lighttpd, dbus")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_BINARY_DIR}/control/conffiles
    ${CMAKE_CURRENT_BINARY_DIR}/control/postinst
    ${CMAKE_CURRENT_BINARY_DIR}/control/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL programs standin)
# A cross build names its own architecture; a native one lets dpkg tell it.
if(CMAKE_CROSSCOMPILING)
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
  endif()
endif()
include(CPack)
