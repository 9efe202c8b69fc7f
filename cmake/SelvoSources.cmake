# Where the build gets each pinned outside tree (SelvoPins.cmake lists them), in this order:
#   1. a local tree named by the caller's cache variable (SELVO_JUCE_DIR for JUCE), used as it is;
#   2. a copy named by its folder in SELVO_LOCAL_TREES (by default ../shared beside the checkout);
#   3. a shallow fetch of the pinned commit with FetchContent, from SELVO_<NAME>_GIT_REPOSITORY (a mirror or a
#      local repository can stand in; SELVO_<NAME>_GIT_COMMIT then names the commit there); for a tree pinned
#      as an archive, a download of it from SELVO_<NAME>_URL (by default on the Debian mirror apt uses),
#      checked against its SHA-256 before it is unpacked.
# The first two never touch the network.

include(FetchContent)
include(${CMAKE_CURRENT_LIST_DIR}/SelvoPins.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/SelvoDebianMirror.cmake)

set(SELVO_LOCAL_TREES "${PROJECT_SOURCE_DIR}/../shared" CACHE PATH
    "A folder holding copies of the pinned trees under their folder names (juce-8.0.4, ...), used instead of fetching; empty to fetch")

# selvo_source_tree(<NAME> <local-tree variable> <out variable>): sets the out variable to the tree's path.
function(selvo_source_tree name local_variable out)
    set(folder "${SELVO_PIN_${name}_FOLDER}")
    if(DEFINED SELVO_PIN_${name}_ARCHIVE)
        selvo_debian_mirror(mirror)
        set(default_url "")
        if(mirror)
            set(default_url "${mirror}/${SELVO_PIN_${name}_ARCHIVE}")
        endif()
        set(SELVO_${name}_URL "${default_url}" CACHE STRING
            "Where the build downloads ${folder} from when no local tree is there (checked against its SHA-256)")
    else()
        set(SELVO_${name}_GIT_REPOSITORY "${SELVO_PIN_${name}_REPOSITORY}" CACHE STRING
            "Where the build fetches ${folder} from when no local tree is there")
        set(SELVO_${name}_GIT_COMMIT "${SELVO_PIN_${name}_COMMIT}" CACHE STRING
            "The commit of ${folder} the build fetches")
    endif()

    if(${local_variable})
        if(NOT EXISTS "${${local_variable}}/CMakeLists.txt")
            message(FATAL_ERROR "${local_variable}=${${local_variable}} is not a source tree (no CMakeLists.txt)")
        endif()
        set(tree "${${local_variable}}")
        set(origin "${local_variable}")
    elseif(SELVO_LOCAL_TREES AND EXISTS "${SELVO_LOCAL_TREES}/${folder}/CMakeLists.txt")
        get_filename_component(tree "${SELVO_LOCAL_TREES}/${folder}" ABSOLUTE)
        set(origin "the local copy")
    elseif(DEFINED SELVO_PIN_${name}_ARCHIVE)
        if(NOT SELVO_${name}_URL)
            message(FATAL_ERROR "${folder} is missing: no local tree (${local_variable}, or ${SELVO_LOCAL_TREES}/${folder}) "
                                "and no Debian mirror in apt's sources to download it from; give one of those, or "
                                "SELVO_${name}_URL=<url of ${SELVO_PIN_${name}_ARCHIVE}>")
        endif()
        string(TOLOWER "selvo_${name}" content)
        FetchContent_Declare(${content}
            URL "${SELVO_${name}_URL}"
            URL_HASH SHA256=${SELVO_PIN_${name}_SHA256}
            DOWNLOAD_EXTRACT_TIMESTAMP TRUE)
        FetchContent_GetProperties(${content})
        if(NOT ${content}_POPULATED)
            FetchContent_Populate(${content})
        endif()
        set(tree "${${content}_SOURCE_DIR}")
        set(origin "${SELVO_${name}_URL}, SHA-256 ${SELVO_PIN_${name}_SHA256}")
    else()
        string(TOLOWER "selvo_${name}" content)
        FetchContent_Declare(${content}
            DOWNLOAD_COMMAND ${CMAKE_COMMAND} "-DREPOSITORY=${SELVO_${name}_GIT_REPOSITORY}"
                "-DCOMMIT=${SELVO_${name}_GIT_COMMIT}" "-DFOLDER=${folder}" -DDESTINATION=<SOURCE_DIR>
                "-DHINT=${local_variable}" "-DREPOSITORY_VARIABLE=SELVO_${name}_GIT_REPOSITORY"
                "-DSUBMODULES=${SELVO_PIN_${name}_SUBMODULES}"
                -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/SelvoGitFetch.cmake)
        FetchContent_GetProperties(${content})
        if(NOT ${content}_POPULATED)
            FetchContent_Populate(${content})
        endif()
        set(tree "${${content}_SOURCE_DIR}")
        set(origin "${SELVO_${name}_GIT_REPOSITORY} at ${SELVO_${name}_GIT_COMMIT}")
    endif()
    message(STATUS "${folder}: ${tree} (${origin})")
    set(${out} "${tree}" PARENT_SCOPE)
endfunction()
