# The version of a build, from the version of the release it leads to and
# from the checkout it is built from.
#
# A release keeps its plain version: a commit tagged v<version>, or a source
# tree that is no git checkout (a release archive). Every other commit gets
# build metadata after a "+": its commit time in UTC and its short hash, as
# in 0.1.0-beta.4+git20261227.093000.5da4812. Both as a semantic version
# (src/update/semver.h) and as the Debian version made from it ("-" becomes
# "~": 0.1.0~beta.4+git20261227.093000.5da4812) that sorts after the plain
# release version and before the next one, and a later commit after an
# earlier one, so that a package built from a newer checkout installs over
# one from an older checkout.
#
#   quorvex_build_version(RELEASE 0.1.0-beta.4 SOURCE_DIR dir
#                         VERSION var DEBIAN_VERSION var COMMIT var)
# COMMIT is the full hash, or "unknown" outside a checkout.
#
# In script mode it prints "<version> <debian version> <commit>":
#   cmake -DRELEASE=0.1.0-beta.4 -DSOURCE_DIR=. -P cmake/build_version.cmake

function(quorvex_build_version)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "RELEASE;SOURCE_DIR;VERSION;DEBIAN_VERSION;COMMIT" "")
  find_package(Git QUIET)
  set(_version ${ARG_RELEASE})
  set(_commit unknown)
  set(_checkout OFF)
  if(GIT_FOUND)
    # Only the source tree's own repository counts, not one it was unpacked into.
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel WORKING_DIRECTORY ${ARG_SOURCE_DIR}
      OUTPUT_VARIABLE _top OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _status ERROR_QUIET)
    if(_status EQUAL 0)
      file(REAL_PATH "${_top}" _top)
      file(REAL_PATH "${ARG_SOURCE_DIR}" _source)
      if(_top STREQUAL _source)
        set(_checkout ON)
      endif()
    endif()
  endif()
  if(NOT _checkout AND EXISTS ${ARG_SOURCE_DIR}/.git)
    # A checkout that git refuses to read (not found, or owned by another user).
    message(WARNING "git cannot read the checkout in ${ARG_SOURCE_DIR}: this build gets the release's plain version")
  endif()
  if(_checkout)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse HEAD WORKING_DIRECTORY ${ARG_SOURCE_DIR}
      OUTPUT_VARIABLE _head OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _status ERROR_QUIET)
    if(_status EQUAL 0 AND _head MATCHES "^[0-9a-f]+$")
      set(_commit ${_head})
      execute_process(COMMAND ${GIT_EXECUTABLE} tag --points-at HEAD --list "v${ARG_RELEASE}"
        WORKING_DIRECTORY ${ARG_SOURCE_DIR} OUTPUT_VARIABLE _tag OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(NOT _tag STREQUAL "v${ARG_RELEASE}")
        # The committer's time, which rebasing and amending move forward too.
        execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC
            ${GIT_EXECUTABLE} log -1 --format=%cd --date=format-local:%Y%m%d.%H%M%S HEAD
          WORKING_DIRECTORY ${ARG_SOURCE_DIR} OUTPUT_VARIABLE _when OUTPUT_STRIP_TRAILING_WHITESPACE)
        execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=7 HEAD WORKING_DIRECTORY ${ARG_SOURCE_DIR}
          OUTPUT_VARIABLE _short OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT _when MATCHES "^[0-9]+\\.[0-9]+$")
          message(FATAL_ERROR "no commit time for the version: '${_when}'")
        endif()
        set(_version "${ARG_RELEASE}+git${_when}.${_short}")
      endif()
    endif()
  endif()
  # "-" starts a semantic version's pre-release; "~" sorts before the
  # release in Debian's order. The build metadata has no "-".
  string(REPLACE "-" "~" _debian "${_version}")
  set(${ARG_VERSION} ${_version} PARENT_SCOPE)
  if(ARG_DEBIAN_VERSION)
    set(${ARG_DEBIAN_VERSION} ${_debian} PARENT_SCOPE)
  endif()
  if(ARG_COMMIT)
    set(${ARG_COMMIT} ${_commit} PARENT_SCOPE)
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  quorvex_build_version(RELEASE ${RELEASE} SOURCE_DIR ${SOURCE_DIR}
    VERSION _version DEBIAN_VERSION _debian COMMIT _commit)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${_version} ${_debian} ${_commit}")
endif()
