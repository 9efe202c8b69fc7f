# Fetches one commit of a git repository, without its history, into DESTINATION:
#   cmake -DREPOSITORY=<url> -DCOMMIT=<full hash> -DDESTINATION=<folder> [-DFOLDER=<name>] [-DHINT=<variable>]
#         [-DREPOSITORY_VARIABLE=<variable>] [-DSUBMODULES=ON]
#         -P SelvoGitFetch.cmake
# A commit hash names its content, so what git checks out is what was pinned; a branch or tag name, which can
# move, is refused. With SUBMODULES, the submodules come at the commits the fetched commit names. On failure it says in one line what is missing and how to provide it.

string(LENGTH "${COMMIT}" length)
if(NOT COMMIT MATCHES "^[0-9a-f]+$" OR NOT length EQUAL 40)
    message(FATAL_ERROR "Pin ${FOLDER} to a full commit hash, not '${COMMIT}'")
endif()
find_package(Git QUIET)
if(NOT GIT_EXECUTABLE)
    message(FATAL_ERROR "git is needed to fetch ${FOLDER}: install git, or give a local tree with -D${HINT}=<path>")
endif()

file(REMOVE_RECURSE "${DESTINATION}")
file(MAKE_DIRECTORY "${DESTINATION}")

function(selvo_git)
    execute_process(COMMAND "${GIT_EXECUTABLE}" ${ARGN} WORKING_DIRECTORY "${DESTINATION}"
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(result)
        string(REGEX REPLACE "\n+$" "" output "${output}")
        string(REPLACE "\n" " | " output "${output}")
        # One line, unwrapped, then the failure.
        message(NOTICE "Cannot fetch ${FOLDER} (${COMMIT}) from ${REPOSITORY}: ${output}. Without network, "
                            "give a local tree with -D${HINT}=<path>, or a reachable copy of the repository with "
                            "-D${REPOSITORY_VARIABLE}=<url> (see docs/building.md)")
        message(FATAL_ERROR "Fetching ${FOLDER} failed")
    endif()
endfunction()

selvo_git(init --quiet)
selvo_git(fetch --quiet --depth 1 "${REPOSITORY}" "${COMMIT}")
selvo_git(-c advice.detachedHead=false checkout --quiet FETCH_HEAD)
if(SUBMODULES)
    selvo_git(-c protocol.file.allow=always submodule update --quiet --init --recursive --depth 1)
endif()
execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse HEAD WORKING_DIRECTORY "${DESTINATION}"
    OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT head STREQUAL COMMIT)
    message(FATAL_ERROR "Fetched ${FOLDER} is at ${head}, not the pinned ${COMMIT}")
endif()
