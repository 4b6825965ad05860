# Flags for code that runs inside a request: no exceptions, no RTTI, and no
# dynamically loaded libstdc++ (loading it costs more than the whole request).
function(cgi_code_options target)
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
endfunction()

# Links libstdc++ and libgcc into the program (except in sanitizer builds).
function(cgi_link_options target)
  if(NOT SANITIZE)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -Wl,--as-needed)
  endif()
endfunction()

# cgi_program(NAME SOURCE [LIBS lib...])
# One CGI program: one source unit linked with the front end and only the
# platform libraries it really uses.
function(cgi_program name source)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${name} ${source})
  cgi_code_options(${name})
  target_link_libraries(${name} PRIVATE frontend ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CGI_BIN_DIR})
  cgi_link_options(${name})
endfunction()
