# The CLAP format, through clap-juce-extensions (the wrapper with the CLAP headers and helpers in its
# clap-libs/). Included after juce_add_plugin; with SELVO_CLAP on it adds the target KovSelvo_CLAP, which
# builds "KOV SELVO.clap" beside the other formats' bundles (KovSelvo_artefacts/<config>/CLAP/).
#
# The wrapper's tree is pinned (cmake/SelvoPins.cmake) and got as every pinned tree is (cmake/SelvoSources.cmake):
# SELVO_CLAP_JUCE_EXTENSIONS_DIR, else ../shared/clap-juce-extensions, else a shallow fetch of the pinned commit
# with its submodules from SELVO_CLAP_GIT_REPOSITORY.
# The tree is only read: everything the wrapper's CMake writes goes to the build folder.

set(SELVO_CLAP_JUCE_EXTENSIONS_DIR "" CACHE PATH
    "A local clap-juce-extensions tree (with clap-libs/) instead of the pinned one's copy or fetch")

set(_selvo_clap_default ON)
if(CMAKE_SYSTEM_NAME STREQUAL "Darwin")
    # Not set up: the wrapper's bundle layout on macOS is untested here.
    set(_selvo_clap_default OFF)
endif()
option(SELVO_CLAP "Build the CLAP plug-in (KOV SELVO.clap)" ${_selvo_clap_default})

if(NOT SELVO_CLAP)
    return()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/SelvoSources.cmake)
selvo_source_tree(CLAP SELVO_CLAP_JUCE_EXTENSIONS_DIR _selvo_clap_source)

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
    if(NOT _selvo_clap_commit MATCHES "clap-juce-extensions ${SELVO_PIN_CLAP_COMMIT}")
        message(WARNING "clap-juce-extensions at '${_selvo_clap_source}' is not commit "
                        "${SELVO_PIN_CLAP_COMMIT}, the one this build is tested with")
    endif()
endif()
message(STATUS "CLAP: clap-juce-extensions from ${_selvo_clap_source}")

# The CLAP headers on their own, for what hosts the .clap (the tests' host links no JUCE).
set(SELVO_CLAP_INCLUDE_DIR "${_selvo_clap_source}/clap-libs/clap/include" CACHE INTERNAL "")

set(CLAP_JUCE_EXTENSIONS_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
add_subdirectory("${_selvo_clap_source}" "${CMAKE_BINARY_DIR}/clap-juce-extensions" EXCLUDE_FROM_ALL)

set(SELVO_CLAP_ID "audio.kov.selvo")
clap_juce_extensions_plugin(TARGET KovSelvo
    CLAP_ID "${SELVO_CLAP_ID}"
    CLAP_FEATURES audio-effect reverb stereo
    # Parameters in their own units (seconds, ms, %, the character's index), as in the LV2 plug-in.
    CLAP_USE_JUCE_PARAMETER_RANGES ALL
    # The factory programs' preset-discovery factory (source/plugin/ClapEntry.cpp).
    CLAP_SUPPORTS_CUSTOM_FACTORY 1)

# The CLAP plug-in's own part (source/plugin/ClapEntry.cpp): its entry point and processor (units in the value
# texts, the programs as presets) and the preset-discovery factory. Compiled with our warnings, for this
# target only.
add_library(selvo_clap_entry OBJECT ${PROJECT_SOURCE_DIR}/source/plugin/ClapEntry.cpp)
target_link_libraries(selvo_clap_entry PRIVATE selvo_plugin_context clap_juce_extensions)
target_compile_definitions(selvo_clap_entry PRIVATE CLAP_ID="${SELVO_CLAP_ID}")
target_link_libraries(KovSelvo_CLAP PRIVATE selvo_clap_entry)

# The wrapper's code is the framework's: it compiles without our warnings, like JUCE's client sources.
set_target_properties(KovSelvo_CLAP PROPERTIES SELVO_COMPILES_JUCE ON)
foreach(target IN ITEMS clap_juce_extensions KovSelvo_CLAP)
    target_compile_options(${target} PRIVATE -w)
endforeach()
