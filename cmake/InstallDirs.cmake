# Where `cmake --install` puts each part, relative to the prefix unless
# absolute. With the prefix /usr (a Debian system, or a camera's root file
# system through DESTDIR) the configuration and the systemd unit go to /etc
# and /lib, as Debian places them; under any other prefix, beside the rest.
include(GNUInstallDirs)
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(thermal_etc "/etc")
  set(thermal_lib "/lib")
else()
  set(thermal_etc "etc")
  set(thermal_lib "lib")
endif()
set(THERMAL_INSTALL_CGIDIR "lib/cgi-bin/thermal" CACHE STRING
    "Folder of the CGI programs")
set(THERMAL_INSTALL_SCHEMADIR "${CMAKE_INSTALL_DATADIR}/thermal/schemas" CACHE STRING
    "Folder of the XML Schemas the web server serves")
# Empty: decided by the prefix at every configuration, so that changing the
# prefix of an existing build moves them too.
set(THERMAL_INSTALL_LIGHTTPDDIR "" CACHE STRING
    "Folder of the lighttpd configuration snippet (empty: etc/lighttpd/conf-available, /etc/... for the prefix /usr)")
if(NOT THERMAL_INSTALL_LIGHTTPDDIR)
  set(THERMAL_INSTALL_LIGHTTPDDIR "${thermal_etc}/lighttpd/conf-available")
endif()
set(THERMAL_INSTALL_CONSOLEDIR "${CMAKE_INSTALL_DATADIR}/thermal/console" CACHE STRING
    "Folder of the web console's files, served at /thermal/")
set(THERMAL_INSTALL_FRAMEDIR "${CMAKE_INSTALL_LIBEXECDIR}/thermal" CACHE STRING
    "Folder of the console's frame program thermalframe (stand-in build)")
set(THERMAL_FRAMES_PATH "/run/imagecontrol/frames" CACHE STRING
    "Frame file the installed imagecontrold publishes in and thermalframe reads (stand-in build)")
set(THERMAL_INSTALL_TOOLDIR "${CMAKE_INSTALL_BINDIR}" CACHE STRING
    "Folder of tresselctl (stand-in build)")
set(THERMAL_INSTALL_DAEMONDIR "${CMAKE_INSTALL_SBINDIR}" CACHE STRING
    "Folder of imagecontrold (stand-in build)")
set(THERMAL_INSTALL_DBUSDIR "${CMAKE_INSTALL_DATADIR}/dbus-1/system.d" CACHE STRING
    "Folder of imagecontrold's D-Bus policy (stand-in build)")
set(THERMAL_INSTALL_SYSTEMDDIR "" CACHE STRING
    "Folder of imagecontrold's systemd unit, stand-in build (empty: lib/systemd/system, /lib/... for the prefix /usr)")
if(NOT THERMAL_INSTALL_SYSTEMDDIR)
  set(THERMAL_INSTALL_SYSTEMDDIR "${thermal_lib}/systemd/system")
endif()

# The absolute form of an install folder, for the files that name it.
function(thermal_full_path var dir)
  if(IS_ABSOLUTE "${dir}")
    set(${var} "${dir}" PARENT_SCOPE)
  else()
    set(${var} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
