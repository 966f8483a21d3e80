# The version a build says it is, in --version and in the packages' names, so
# that two builds from different commits never claim one version:
#   1.3.0                    the release commit, unchanged: the commit tagged
#                            v1.3.0 or, with no such tag, the last commit that
#                            changed the version in project()
#   1.3.0+12.gabc1234        12 commits after it, abc1234 the commit's hash
#   1.3.0+12.gabc1234.dirty  the same with tracked files changed, as git sees
#                            them when CMake configures (which a commit, a
#                            checkout or a change to git's index makes it do)
#   1.3.0+gabc1234           a shallow clone, which cannot count the commits
#   1.3.0+unknown            neither git nor a VERSION file
# The source tarball carries its version in the file VERSION. A version
# depends on the commit alone, never on a time, so that one commit makes the
# same bytes wherever it is built.
#   cmake -DFIBONACCI_VERSION_FILE=FILE -P cmake/version.cmake
# writes the version of the tree this file is in to FILE.

# Sets `out_version` to the version of the tree in `source_dir` whose
# project() says `release`, `out_committed` to the version of its commit as
# git archive packs it (the same, without .dirty), and `out_inputs` to the
# files whose change can change them.
function(fibonacci_version source_dir release out_version out_committed out_inputs)
  find_program(FIBONACCI_GIT git DOC "git, which tells the version of a build from a clone")
  set(version_file "${source_dir}/VERSION")
  if(EXISTS "${source_dir}/.git" AND FIBONACCI_GIT)
    set(git "${FIBONACCI_GIT}" -C "${source_dir}")
    execute_process(COMMAND ${git} rev-parse HEAD --is-shallow-repository
                            --git-path HEAD --git-path logs/HEAD --git-path index
                    OUTPUT_VARIABLE answers OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      # As another user than the clone's owner, git wants the clone named in
      # its safe.directory setting first.
      message(FATAL_ERROR "fibonacci: git cannot read the clone in ${source_dir}")
    endif()
    string(REPLACE "\n" ";" answers "${answers}")
    list(POP_FRONT answers head shallow)
    string(SUBSTRING "${head}" 0 7 hash)
    set(inputs "")
    foreach(path IN LISTS answers)
      # Relative to the source directory in a clone, absolute in a worktree.
      get_filename_component(path "${path}" ABSOLUTE BASE_DIR "${source_dir}")
      if(EXISTS "${path}")
        list(APPEND inputs "${path}")
      endif()
    endforeach()
    execute_process(COMMAND ${git} rev-parse --verify --quiet "refs/tags/v${release}^{commit}"
                    OUTPUT_VARIABLE released OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT released AND NOT shallow STREQUAL "true")
      execute_process(COMMAND ${git} log -1 --format=%H "-G^project\\(fibonacci VERSION "
                              -- CMakeLists.txt
                      OUTPUT_VARIABLE released OUTPUT_STRIP_TRAILING_WHITESPACE)
    endif()
    if(released)
      execute_process(COMMAND ${git} rev-list --count ${released}..HEAD
                      OUTPUT_VARIABLE count OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(count EQUAL 0)
        set(committed "${release}")
      else()
        set(committed "${release}+${count}.g${hash}")
      endif()
    else()
      set(committed "${release}+g${hash}")
    endif()
    execute_process(COMMAND ${git} status --porcelain --untracked-files=no
                    OUTPUT_VARIABLE changes)
    if(changes AND committed STREQUAL release)
      set(version "${release}+0.g${hash}.dirty")
    elseif(changes)
      set(version "${committed}.dirty")
    else()
      set(version "${committed}")
    endif()
  elseif(EXISTS "${version_file}")
    file(STRINGS "${version_file}" version LIMIT_COUNT 1)
    if(NOT version MATCHES "^${release}(\\+[0-9A-Za-z.]+)?$")
      message(FATAL_ERROR "fibonacci: ${version_file} says \"${version}\", "
                          "which is not a version of ${release}, as project() says")
    endif()
    set(committed "${version}")
    set(inputs "${version_file}")
  else()
    set(version "${release}+unknown")
    set(committed "${version}")
    set(inputs "")
  endif()
  set(${out_version} "${version}" PARENT_SCOPE)
  set(${out_committed} "${committed}" PARENT_SCOPE)
  set(${out_inputs} "${inputs}" PARENT_SCOPE)
endfunction()

# Sets `out_release` to the version that project() in `source_dir` says, for
# the scripts that run without a project.
function(fibonacci_release_of source_dir out_release)
  file(STRINGS "${source_dir}/CMakeLists.txt" line REGEX "^project\\(fibonacci VERSION ")
  string(REGEX REPLACE "^project\\(fibonacci VERSION ([0-9.]+).*$" "\\1" release "${line}")
  set(${out_release} "${release}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  get_filename_component(source_dir "${CMAKE_CURRENT_LIST_DIR}" DIRECTORY)
  fibonacci_release_of("${source_dir}" release)
  fibonacci_version("${source_dir}" "${release}" version committed inputs)
  file(WRITE "${FIBONACCI_VERSION_FILE}" "${version}\n")
endif()
