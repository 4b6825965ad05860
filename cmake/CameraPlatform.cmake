# The camera's own platform libraries, for a camera build
# (-DTHERMAL_PLATFORM=camera): thermal::quillet and thermal::tressel become
# imported targets for the camera's libquillet and libtressel. Each is taken,
# in this order, from:
#   - the cache variables QUILLET_LIBRARY / TRESSEL_LIBRARY (the library file)
#     and, optionally, QUILLET_INCLUDE_DIR / TRESSEL_INCLUDE_DIR;
#   - the pkg-config module libquillet / libtressel (the toolchain points
#     pkg-config at the sysroot);
#   - the library quillet / tressel in the sysroot's library folders.
# The front end declares the functions it calls itself, so an include folder
# is only passed on, never required.

function(camera_library name)
  string(TOUPPER ${name} var)
  set(${var}_LIBRARY "" CACHE FILEPATH
      "The camera's lib${name} (empty: pkg-config's lib${name}, else the sysroot's)")
  set(${var}_INCLUDE_DIR "" CACHE PATH "Include folder of the camera's lib${name} (optional)")

  add_library(thermal::${name} INTERFACE IMPORTED GLOBAL)
  if(${var}_LIBRARY)
    set(link ${${var}_LIBRARY})
    set(source "${${var}_LIBRARY}")
  else()
    pkg_check_modules(CAMERA_${var} QUIET IMPORTED_TARGET GLOBAL lib${name})
    if(CAMERA_${var}_FOUND)
      set(link PkgConfig::CAMERA_${var})
      set(source "pkg-config lib${name} ${CAMERA_${var}_VERSION} (${CAMERA_${var}_LINK_LIBRARIES})")
    else()
      find_library(${var}_SYSROOT_LIBRARY ${name})
      if(NOT ${var}_SYSROOT_LIBRARY)
        message(FATAL_ERROR "camera build: no lib${name} found. Set ${var}_LIBRARY to the "
                            "camera's library, or let pkg-config find lib${name}.")
      endif()
      set(link ${${var}_SYSROOT_LIBRARY})
      set(source "${${var}_SYSROOT_LIBRARY}")
    endif()
  endif()
  set_target_properties(thermal::${name} PROPERTIES INTERFACE_LINK_LIBRARIES "${link}")
  if(${var}_INCLUDE_DIR)
    set_target_properties(thermal::${name} PROPERTIES
                          INTERFACE_INCLUDE_DIRECTORIES "${${var}_INCLUDE_DIR}")
  endif()
  message(STATUS "Camera lib${name}: ${source}")
endfunction()

camera_library(quillet)
camera_library(tressel)
