# The version a build says it is (its forms are in doc/packaging.md), from the
# commit alone, never a time: two commits never claim one version, and one
# commit makes the same bytes wherever it is built.
#   cmake -DFIBONACCI_VERSION_FILE=FILE -P cmake/version.cmake
# writes the version of the tree this file is in to FILE.

# Sets `out_version` to the version of `source_dir`'s commit (with --dirty=.dirty, of its
# files), whose project() says `release`; what it reads changing makes CMake configure again.
function(fibonacci_version source_dir release out_version)
  find_program(FIBONACCI_GIT git DOC "git, which tells the version of a build from a clone")
  set(version_file "${source_dir}/VERSION")
  if(EXISTS "${source_dir}/.git" AND FIBONACCI_GIT)
    set(git "${FIBONACCI_GIT}" -C "${source_dir}")
    execute_process(COMMAND ${git} rev-parse --path-format=absolute --git-path HEAD --git-path logs/HEAD
                            --git-path index --git-path refs/tags --git-path packed-refs
                    OUTPUT_VARIABLE inputs OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
    string(REPLACE "\n" ";" inputs "${inputs}")
    foreach(path IN LISTS inputs)
      if(EXISTS "${path}")
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
      endif()
    endforeach()
    # v1.3.0-12-gabc1234, .dirty after it; the hash alone with no tag behind.
    execute_process(COMMAND ${git} describe --match "v${release}" --long --abbrev=7 --always ${ARGN}
                    OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX REPLACE "^([0-9a-f]+)" "${release}+g\\1" version "${version}")
    string(REGEX REPLACE "^v[^-]+-0-g[0-9a-f]+$" "${release}" version "${version}")
    string(REGEX REPLACE "^v[^-]+-([0-9]+)-" "${release}+\\1." version "${version}")
  elseif(EXISTS "${version_file}")
    file(STRINGS "${version_file}" version LIMIT_COUNT 1)
    if(NOT version MATCHES "^${release}(\\+[0-9A-Za-z.]+)?$")
      message(FATAL_ERROR "fibonacci: ${version_file} says \"${version}\", "
                          "which is not a version of ${release}, as project() says")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${version_file}")
  else()
    set(version "${release}+unknown")
  endif()
  set(${out_version} "${version}" PARENT_SCOPE)
endfunction()

# A script has no project(), so it reads `release` from the tree this file is in.
if(CMAKE_SCRIPT_MODE_FILE)
  get_filename_component(source_dir "${CMAKE_CURRENT_LIST_DIR}" DIRECTORY)
  file(STRINGS "${source_dir}/CMakeLists.txt" release REGEX "^project\\(fibonacci VERSION ")
  string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" release "${release}")
  if(FIBONACCI_VERSION_FILE)
    fibonacci_version("${source_dir}" "${release}" version --dirty=.dirty)
    file(WRITE "${FIBONACCI_VERSION_FILE}" "${version}\n")
  endif()
endif()
