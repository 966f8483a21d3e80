# Makes fibonacci-VERSION.tar.xz of the commit checked out (doc/packaging.md);
# git archive dates it the commit's time and gives it to root, and tar.umask
# makes its modes 0644 or 0755, so one commit makes the same bytes anywhere.
#   cmake -DFIBONACCI_PACKAGES=DIR -P cmake/source_tarball.cmake
include(${CMAKE_CURRENT_LIST_DIR}/version.cmake)
fibonacci_version("${source_dir}" "${release}" version)
set(tarball "${FIBONACCI_PACKAGES}/fibonacci-${version}.tar.xz")
file(MAKE_DIRECTORY "${FIBONACCI_PACKAGES}")
# xz in one thread, as its output differs between single- and multi-threaded runs.
execute_process(COMMAND "${FIBONACCI_GIT}" -c tar.umask=0022 -c "tar.tar.xz.command=xz -T1"
                        -C "${source_dir}" archive --prefix=fibonacci-${version}/
                        "--add-virtual-file=fibonacci-${version}/VERSION:${version}\n"
                        -o "${tarball}" HEAD
                COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "fibonacci: made ${tarball}")
