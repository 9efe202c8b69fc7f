# The CLAP format, through clap-juce-extensions (the wrapper with the CLAP headers and helpers in its
# clap-libs/). Included after juce_add_plugin; with SELVO_CLAP on it adds the target KovSelvo_CLAP, which
# builds "KOV SELVO.clap" beside the other formats' bundles (KovSelvo_artefacts/<config>/CLAP/).
#
# Where the wrapper's tree comes from, first found wins:
#   SELVO_CLAP_JUCE_EXTENSIONS_DIR   a local tree (a checkout with its clap-libs submodules)
#   ../shared/clap-juce-extensions     beside the checkout, where the build machine keeps a copy
#   FetchContent                       SELVO_CLAP_GIT_REPOSITORY at the pinned commit, with its submodules
# The tree is only read: everything the wrapper's CMake writes goes to the build folder.

set(SELVO_CLAP_JUCE_EXTENSIONS_COMMIT 51a9359315298de632cf44e9d7524940868441e6)

set(SELVO_CLAP_JUCE_EXTENSIONS_DIR "" CACHE PATH
    "A local clap-juce-extensions tree (commit ${SELVO_CLAP_JUCE_EXTENSIONS_COMMIT}, with clap-libs/); empty uses ../shared/clap-juce-extensions or fetches it")
set(SELVO_CLAP_GIT_REPOSITORY "https://github.com/free-audio/clap-juce-extensions.git" CACHE STRING
    "Where clap-juce-extensions is fetched from when there is no local tree (any git URL or path)")

set(_selvo_clap_default ON)
if(CMAKE_SYSTEM_NAME STREQUAL "Darwin")
    # Not set up: the wrapper's bundle layout on macOS is untested here.
    set(_selvo_clap_default OFF)
endif()
option(SELVO_CLAP "Build the CLAP plug-in (KOV SELVO.clap)" ${_selvo_clap_default})

if(NOT SELVO_CLAP)
    return()
endif()

set(_selvo_clap_source "")
if(SELVO_CLAP_JUCE_EXTENSIONS_DIR)
    set(_selvo_clap_source "${SELVO_CLAP_JUCE_EXTENSIONS_DIR}")
elseif(EXISTS "${PROJECT_SOURCE_DIR}/../shared/clap-juce-extensions/CMakeLists.txt")
    get_filename_component(_selvo_clap_source "${PROJECT_SOURCE_DIR}/../shared/clap-juce-extensions" ABSOLUTE)
else()
    include(FetchContent)
    FetchContent_Declare(selvo_clap_juce_extensions
        GIT_REPOSITORY ${SELVO_CLAP_GIT_REPOSITORY}
        GIT_TAG ${SELVO_CLAP_JUCE_EXTENSIONS_COMMIT}
        GIT_SUBMODULES_RECURSE ON
        GIT_SHALLOW OFF)
    FetchContent_GetProperties(selvo_clap_juce_extensions)
    if(NOT selvo_clap_juce_extensions_POPULATED)
        FetchContent_Populate(selvo_clap_juce_extensions)
    endif()
    set(_selvo_clap_source "${selvo_clap_juce_extensions_SOURCE_DIR}")
endif()

foreach(required IN ITEMS CMakeLists.txt src/wrapper/clap-juce-wrapper.cpp clap-libs/clap/include/clap/clap.h
                          clap-libs/clap-helpers/include/clap/helpers/plugin.hh)
    if(NOT EXISTS "${_selvo_clap_source}/${required}")
        message(FATAL_ERROR "clap-juce-extensions at '${_selvo_clap_source}' lacks ${required} "
                            "(a checkout without its clap-libs submodules?)")
    endif()
endforeach()
# A copy of the tree names its commit in a COMMIT file (a git checkout in its history).
if(EXISTS "${_selvo_clap_source}/COMMIT")
    file(READ "${_selvo_clap_source}/COMMIT" _selvo_clap_commit)
    if(NOT _selvo_clap_commit MATCHES "clap-juce-extensions ${SELVO_CLAP_JUCE_EXTENSIONS_COMMIT}")
        message(WARNING "clap-juce-extensions at '${_selvo_clap_source}' is not commit "
                        "${SELVO_CLAP_JUCE_EXTENSIONS_COMMIT}, the one this build is tested with")
    endif()
endif()
message(STATUS "CLAP: clap-juce-extensions from ${_selvo_clap_source}")

# The CLAP headers on their own, for what hosts the .clap (the tests' host links no JUCE).
set(SELVO_CLAP_INCLUDE_DIR "${_selvo_clap_source}/clap-libs/clap/include" CACHE INTERNAL "")

set(CLAP_JUCE_EXTENSIONS_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
add_subdirectory("${_selvo_clap_source}" "${CMAKE_BINARY_DIR}/clap-juce-extensions" EXCLUDE_FROM_ALL)

clap_juce_extensions_plugin(TARGET KovSelvo
    CLAP_ID "audio.kov.selvo"
    CLAP_FEATURES audio-effect reverb stereo
    # Parameters in their own units (seconds, ms, %, the character's index), as in the LV2 plug-in.
    CLAP_USE_JUCE_PARAMETER_RANGES ALL)

# The wrapper's code is the framework's: it compiles without our warnings, like JUCE's client sources.
set_target_properties(KovSelvo_CLAP PROPERTIES SELVO_COMPILES_JUCE ON)
foreach(target IN ITEMS clap_juce_extensions KovSelvo_CLAP)
    target_compile_options(${target} PRIVATE -w)
endforeach()
