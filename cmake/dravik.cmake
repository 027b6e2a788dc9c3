# SPDX-License-Identifier: Apache-2.0
# add_dravik_program(name source...) links one benchmark module with the
# harness.  The module's objects come first and the harness archive last, so a
# default hook enters the program only when the module leaves it undefined.
# Test programs use it too, so that they are built exactly as the benchmarks.
function(add_dravik_program name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE dravik_main dravik_harness)
  if(DRAVIK_IPO)
    set_property(TARGET ${name} PROPERTY INTERPROCEDURAL_OPTIMIZATION TRUE)
  endif()
endfunction()

# A benchmark program: built into the bin folder and run by `make bench`.
function(add_dravik_benchmark name)
  add_dravik_program(${name} ${ARGN})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${DRAVIK_BIN_DIR})
  set_property(GLOBAL APPEND PROPERTY DRAVIK_PROGRAMS ${name})
  # Installed out of the PATH, where only dravik (and a user who asks) runs them.
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/dravik)
endfunction()

# `programs` builds what a user runs (the benchmarks, respawn_countdown and
# the suite runner) and nothing of the tests; `make bench` then runs the
# quick profile of `dravik run`.
function(dravik_add_bench_target)
  get_property(programs GLOBAL PROPERTY DRAVIK_PROGRAMS)
  add_custom_target(programs DEPENDS ${programs})
endfunction()
