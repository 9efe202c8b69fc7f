# Before a long build: can the build get the pinned trees it needs? The same order as SelvoSources.cmake (a
# local tree, a copy in the folder of local trees, the repository), checked in seconds, not found out after an
# hour of other configurations.
#   cmake -DTREES="JUCE8;JUCE7" -DLOCAL_TREES=<folder> [-DJUCE8_DIR=<tree>] [-DJUCE8_REPOSITORY=<url>] ...
#         -P SelvoCheckSources.cmake
# Prints nothing when it can get them all; otherwise one line that names the first tree it cannot get and how
# to provide it (the caller stops on any output).

include(${CMAKE_CURRENT_LIST_DIR}/SelvoPins.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/SelvoDebianMirror.cmake)
find_package(Git QUIET)

list(REMOVE_DUPLICATES TREES)
list(REMOVE_ITEM TREES "")
foreach(name IN LISTS TREES)
    set(folder "${SELVO_PIN_${name}_FOLDER}")
    if(${name}_DIR)
        if(EXISTS "${${name}_DIR}/CMakeLists.txt")
            continue()
        endif()
        message(NOTICE "${folder}: the local tree ${${name}_DIR} is not a source tree")
        return()
    endif()
    if(LOCAL_TREES AND EXISTS "${LOCAL_TREES}/${folder}/CMakeLists.txt")
        continue()
    endif()
    if(DEFINED SELVO_PIN_${name}_ARCHIVE)
        # An archive: downloaded (it is small) and checked against its pin, as the build will.
        set(url "${${name}_URL}")
        if(NOT url)
            selvo_debian_mirror(mirror)
            if(mirror)
                set(url "${mirror}/${SELVO_PIN_${name}_ARCHIVE}")
            endif()
        endif()
        if(url)
            string(RANDOM LENGTH 12 tag)
            set(probe "$ENV{TMPDIR}")
            if(NOT probe)
                set(probe /tmp)
            endif()
            set(probe "${probe}/selvo-check-${tag}")
            file(DOWNLOAD "${url}" "${probe}" STATUS status TIMEOUT 60)
            list(GET status 0 code)
            set(hash "")
            if(code EQUAL 0)
                file(SHA256 "${probe}" hash)
            endif()
            file(REMOVE "${probe}")
            if(hash STREQUAL SELVO_PIN_${name}_SHA256)
                continue()
            endif()
        endif()
        message(NOTICE "${folder} is missing: no local tree (${HINT_${name}}, or ${LOCAL_TREES}/${folder}) and "
                            "'${url}' cannot be downloaded with SHA-256 ${SELVO_PIN_${name}_SHA256}; give one of "
                            "those, or SELVO_${name}_URL=<url of ${SELVO_PIN_${name}_ARCHIVE}>")
        return()
    endif()
    set(repository "${SELVO_PIN_${name}_REPOSITORY}")
    if(${name}_REPOSITORY)
        set(repository "${${name}_REPOSITORY}")
    endif()
    if(GIT_EXECUTABLE)
        execute_process(COMMAND "${GIT_EXECUTABLE}" ls-remote --heads "${repository}"
            RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET TIMEOUT 30)
        if(result EQUAL 0)
            continue()
        endif()
    endif()
    message(NOTICE "${folder} is missing: no local tree (${HINT_${name}}, or ${LOCAL_TREES}/${folder}) and "
                        "${repository} cannot be reached; give one of those, or a reachable copy of the "
                        "repository with SELVO_${name}_GIT_REPOSITORY=<url> (and SELVO_${name}_GIT_COMMIT if its "
                        "commit differs)")
    return()
endforeach()
