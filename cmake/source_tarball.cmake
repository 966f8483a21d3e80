# Makes the source tarball, fibonacci-VERSION.tar.xz, from the commit checked
# out with git archive, never from the working tree: it holds exactly the
# files git tracks at that commit, and the file VERSION, which tells its
# build the version it is (cmake/version.cmake). Entries are dated the
# commit's time, owned by root, 0644 or 0755, so one commit makes the same
# bytes anywhere.
#   cmake -DFIBONACCI_PACKAGES=DIR -P cmake/source_tarball.cmake
include(${CMAKE_CURRENT_LIST_DIR}/version.cmake)
get_filename_component(source_dir "${CMAKE_CURRENT_LIST_DIR}" DIRECTORY)
if(NOT EXISTS "${source_dir}/.git")
  message(FATAL_ERROR "fibonacci: the source tarball is made from a git clone; ${source_dir} is none")
endif()
find_program(FIBONACCI_XZ xz DOC "xz, which compresses the source tarball")
if(NOT FIBONACCI_XZ)
  message(FATAL_ERROR "fibonacci: the source tarball is compressed with xz, which is not here")
endif()
fibonacci_release_of("${source_dir}" release)
fibonacci_version("${source_dir}" "${release}" version committed unused)
if(NOT version STREQUAL committed)
  message(STATUS "fibonacci: the changes to tracked files are not committed, so the tarball "
                 "holds the commit without them")
endif()
set(name fibonacci-${committed})
file(MAKE_DIRECTORY "${FIBONACCI_PACKAGES}")
# One thread, as xz's output differs between single- and multi-threaded runs.
execute_process(COMMAND "${FIBONACCI_GIT}" -c tar.umask=0022 -C "${source_dir}" archive
                        --format=tar --prefix=${name}/
                        "--add-virtual-file=${name}/VERSION:${committed}\n" HEAD
                COMMAND "${FIBONACCI_XZ}" -T1
                OUTPUT_FILE "${FIBONACCI_PACKAGES}/${name}.tar.xz"
                RESULTS_VARIABLE statuses)
if(NOT statuses MATCHES "^0;0$")
  message(FATAL_ERROR "fibonacci: git archive | xz failed (statuses ${statuses})")
endif()
message(STATUS "fibonacci: made ${FIBONACCI_PACKAGES}/${name}.tar.xz")
