# add_dravik_benchmark(name source...) links one benchmark module with the
# harness.  The module's objects come first and the harness archive last, so a
# default hook enters the program only when the module leaves it undefined.
# REGISTER adds the program to the `bench` target's run list.
function(add_dravik_program name)
  cmake_parse_arguments(ARG "REGISTER" "" "" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE dravik_main dravik)
  if(ARG_REGISTER)
    set_property(GLOBAL APPEND PROPERTY DRAVIK_BENCHMARKS ${name})
  endif()
endfunction()

function(add_dravik_benchmark name)
  add_dravik_program(${name} REGISTER ${ARGN})
endfunction()

# `run-bench` in the build folder runs every registered program with its
# defaults: the first prints the header, the others only their result line.
# The `bench` target runs it.
function(dravik_add_bench_target)
  get_property(programs GLOBAL PROPERTY DRAVIK_BENCHMARKS)
  set(script "#!/bin/sh\nset -e\n")
  set(flag "")
  foreach(program IN LISTS programs)
    string(APPEND script "\"$<TARGET_FILE:${program}>\"${flag}\n")
    set(flag " -H")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/run-bench CONTENT "${script}"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                        WORLD_READ WORLD_EXECUTE)
  add_custom_target(bench COMMAND ${CMAKE_BINARY_DIR}/run-bench DEPENDS ${programs}
                    USES_TERMINAL)
endfunction()
