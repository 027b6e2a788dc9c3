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

# The `bench` target runs every registered program with its defaults: the
# first prints the header, the others only their result line.
function(dravik_add_bench_target)
  get_property(programs GLOBAL PROPERTY DRAVIK_BENCHMARKS)
  set(commands "")
  set(first TRUE)
  foreach(program IN LISTS programs)
    if(first)
      list(APPEND commands COMMAND $<TARGET_FILE:${program}>)
      set(first FALSE)
    else()
      list(APPEND commands COMMAND $<TARGET_FILE:${program}> -H)
    endif()
  endforeach()
  add_custom_target(bench ${commands} DEPENDS ${programs} USES_TERMINAL
                    COMMENT "Running the Dravik benchmarks")
endfunction()
