# SPDX-License-Identifier: Apache-2.0
# Run by CPack after its staging install and before it builds the package
# (CPACK_PRE_BUILD_SCRIPTS): what Debian asks of a package and cmake
# --install does not do.  The man pages gzipped with gzip -9n (no name, no
# time: the same bytes every build), the programs without their compilers'
# notes, the machine-readable copyright that points at Debian's copy of the
# licence instead of the LICENSE file, and the changelog, gzipped too, as
# changelog.gz: the name Debian gives the changelog of a native package (the
# version has no Debian revision).
set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY})
if(NOT EXISTS ${root}/usr)
  # CPack's DEB generator stages under <dir>/<package file name>.
  file(GLOB root LIST_DIRECTORIES true ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*)
endif()
set(doc ${root}/usr/share/doc/dravik)
# CPack strips the programs of their symbols only; the compilers' .comment
# section goes too, as dh_strip would do.
find_program(STRIP strip REQUIRED)
file(GLOB programs ${root}/usr/bin/* ${root}/usr/libexec/dravik/*)
foreach(program IN LISTS programs)
  execute_process(COMMAND ${STRIP} --remove-section=.comment --remove-section=.note ${program}
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
find_program(GZIP gzip REQUIRED)
file(GLOB_RECURSE pages ${root}/usr/share/man/*)
foreach(page IN LISTS pages)
  if(NOT page MATCHES "\\.gz$")
    execute_process(COMMAND ${GZIP} -9nf ${page} COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
file(REMOVE ${doc}/LICENSE)
file(COPY_FILE ${DRAVIK_DEBIAN_DIR}/copyright ${doc}/copyright)
file(COPY_FILE ${DRAVIK_DEBIAN_DIR}/changelog ${doc}/changelog)
execute_process(COMMAND ${GZIP} -9nf ${doc}/changelog COMMAND_ERROR_IS_FATAL ANY)
