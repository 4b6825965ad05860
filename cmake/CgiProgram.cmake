# Flags for code that runs inside a request: no exceptions, no RTTI, and no
# dynamically loaded libstdc++ (loading it costs more than the whole request).
function(cgi_code_options target)
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
endfunction()

set(THERMAL_MAX_PAGE_SIZE "" CACHE STRING
    "Largest page size the programs must load on, in bytes (empty: the linker's default; 4096 saves the 64 KiB alignment of arm64 programs on a camera whose kernel has 4 KiB pages)")
# Links libstdc++ and libgcc into the program (except in sanitizer builds),
# its segments aligned for THERMAL_MAX_PAGE_SIZE when that is set.
function(cgi_link_options target)
  if(NOT SANITIZE)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -Wl,--as-needed)
  endif()
  if(THERMAL_MAX_PAGE_SIZE)
    target_link_options(${target} PRIVATE -Wl,-z,max-page-size=${THERMAL_MAX_PAGE_SIZE})
  endif()
endfunction()

# cgi_program(NAME SOURCE [LIBS target...])
# One CGI program: one source unit linked with the front end and only the
# platform libraries it really uses, named by their interface targets
# (thermal::tressel), never by a stand-in's own target: the same program must
# link the camera's library in a camera build.
function(cgi_program name source)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  foreach(lib IN LISTS ARG_LIBS)
    if(NOT TARGET ${lib})
      message(FATAL_ERROR "cgi_program(${name}): LIBS takes targets, and '${lib}' is none")
    endif()
    get_target_property(lib_dir ${lib} SOURCE_DIR)
    if(NOT lib MATCHES "^thermal::" AND lib_dir MATCHES "^${PROJECT_SOURCE_DIR}/platform(/|$)")
      message(FATAL_ERROR "cgi_program(${name}): '${lib}' is a stand-in; link its "
                          "interface target (thermal::quillet, thermal::tressel)")
    endif()
  endforeach()
  add_executable(${name} ${source})
  cgi_code_options(${name})
  target_link_libraries(${name} PRIVATE frontend ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CGI_BIN_DIR})
  install(TARGETS ${name} RUNTIME DESTINATION ${THERMAL_INSTALL_CGIDIR} COMPONENT programs)
  cgi_link_options(${name})
endfunction()
