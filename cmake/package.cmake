# SPDX-License-Identifier: Apache-2.0
# The Debian package, with CPack's DEB generator: `make deb` configures a
# build folder of its own (build-deb/) with Debian's hardening flags and
# writes build-deb/dravik_<suite version>_<arch>.deb.  The package carries the suite's
# version (what dravik --version prints first), not the programs' of project().
set(DRAVIK_MAINTAINER "Dravik maintainers <dravik@example.invalid>" CACHE STRING
    "The package's maintainer, \"Name <address>\": a packager sets it")
# No Homepage field (nor copyright Source) unless a packager names one.
set(DRAVIK_HOMEPAGE "" CACHE STRING "The package's homepage, when it has one")

find_program(DRAVIK_DPKG dpkg)
set(arch amd64)
if(DRAVIK_DPKG)
  execute_process(COMMAND ${DRAVIK_DPKG} --print-architecture OUTPUT_VARIABLE arch
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

# The changelog's date: the last commit's, so that two builds of one commit
# make the same package; the configure time outside a checkout.
find_program(GIT git)
if(GIT)
  execute_process(COMMAND ${GIT} -C ${PROJECT_SOURCE_DIR} log -1 --format=%aD
                  OUTPUT_VARIABLE DRAVIK_CHANGELOG_DATE OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET)
endif()
if(NOT DRAVIK_CHANGELOG_DATE)
  string(TIMESTAMP DRAVIK_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()
string(REGEX MATCH "[0-9][0-9][0-9][0-9]" DRAVIK_COPYRIGHT_YEAR "${DRAVIK_CHANGELOG_DATE}")
set(DRAVIK_COPYRIGHT_SOURCE "")
if(DRAVIK_HOMEPAGE)
  set(DRAVIK_COPYRIGHT_SOURCE "Source: ${DRAVIK_HOMEPAGE}\n")
endif()
set(DRAVIK_DEBIAN_DIR ${CMAKE_BINARY_DIR}/debian)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/copyright.in ${DRAVIK_DEBIAN_DIR}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${DRAVIK_DEBIAN_DIR}/changelog @ONLY)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dravik)
set(CPACK_PACKAGE_VERSION ${DRAVIK_SUITE_VERSION})
set(CPACK_PACKAGE_VENDOR "The Dravik authors")
set(CPACK_PACKAGE_CONTACT ${DRAVIK_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "POSIX microbenchmarks of locks, wake-ups, fcntl, close and exec")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Dravik is a suite of small POSIX command-line microbenchmarks. Each program\n"
    "measures the cost of one operating-system or threading primitive (fcntl on a\n"
    "socket, a wake-up handed around a ring of threads or processes through\n"
    "mutexes, condition variables or file locks, closing a TCP connection, exec)\n"
    "and prints one result line that scripts can parse.\n"
    "The dravik command runs the whole suite across participant counts and saves\n"
    "a JSON results file (dravik run), tells a real difference between two\n"
    "results files from noise (dravik compare), measures two builds of the\n"
    "programs side by side (dravik ab), draws results files as one HTML page\n"
    "with gnuplot (dravik report), keeps runs in an SQLite history and finds\n"
    "change points in it (dravik history), and exports results for other\n"
    "tools (dravik export).")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${DRAVIK_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
if(DRAVIK_HOMEPAGE)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${DRAVIK_HOMEPAGE})
endif()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dravik report draws its plots with gnuplot; run and compare need none.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS gnuplot-nox)
# The fleet playbook in /usr/share/dravik/ansible runs with ansible-core; the
# completion loads with bash-completion.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "ansible-core, bash-completion")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${arch})
set(CPACK_DEBIAN_FILE_NAME "dravik_${DRAVIK_SUITE_VERSION}_${arch}.deb")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian_package.cmake)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/debian/cpack_properties.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE} "set(DRAVIK_DEBIAN_DIR \"${DRAVIK_DEBIAN_DIR}\")\n")
include(CPack)
