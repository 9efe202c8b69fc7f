# Shorter compiles for the test configurations (CMakePresets.json sets SELVO_FAST_TEST_BUILD in each that builds
# the tests; a shipped build, or one made to run the benchmarks, leaves it off). Only what drives the plug-in (and,
# in the build on the installed package, the framework inside it) compiles at a lower optimisation; the plug-in's
# own code always keeps the build type's, and so does its copy of JUCE in the builds on the pinned tree, which are
# the ones shipped and packaged and whose renders the other builds are compared with.
#
# What the option does follows from the rest of the configuration:
#   - the sources of the targets in tests/ and tools/ (the tests, the renderer, the hosts' library): -O1 in a
#     Release build (-O3 there otherwise; the sanitizer builds already compile at -O1);
#   - the hosts' copy of JUCE (selvo_bundle_host): that, then -O0 without debug information, where it compiles
#     in about half the time of -O1 -g1. It only carries the bundle's calls (the audio work is the plug-in's).
#     Not under MinGW: its archiver and linker take minutes over -O0 objects;
#   - the plug-in's copy of JUCE (not our code) at -O1 in the build on the installed package (SELVO_JUCE=system),
#     which is never shipped.
#
# The options are set per source, once every target exists, so that they come after the build type's and JUCE's
# recommended -O3 on the command line.

option(SELVO_FAST_TEST_BUILD
       "Compile what only drives the plug-in (tests, renderer, hosts) and, in the build on the installed JUCE, the plug-in's JUCE at lower optimisation, for the test configurations (see cmake/SelvoFastTestBuild.cmake)"
       OFF)
if(NOT SELVO_FAST_TEST_BUILD)
    return()
endif()

set(selvo_fast_tooling_options)
if(CMAKE_BUILD_TYPE STREQUAL "Release")
    set(selvo_fast_tooling_options -O1)
endif()
set(selvo_fast_host_juce_options ${selvo_fast_tooling_options})
if(NOT MINGW)
    list(APPEND selvo_fast_host_juce_options -O0 -g0)
endif()
set(selvo_fast_plugin_juce_options)
if(SELVO_JUCE STREQUAL "system")
    set(selvo_fast_plugin_juce_options -O1)
endif()

# The sources of every target made in one directory, the options appended to each.
function(_selvo_fast_directory directory)
    if(NOT selvo_fast_tooling_options)
        return()
    endif()
    get_directory_property(targets DIRECTORY "${directory}" BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
            continue()
        endif()
        get_target_property(sources ${target} SOURCES)
        set(files)
        foreach(source IN LISTS sources)
            # (not resource scripts: JUCE 8 gives its Windows programs one, and -O is windres' output format)
            if(source MATCHES "^\\$<" OR source MATCHES "\\.rc$")
                continue()
            endif()
            get_filename_component(file "${source}" ABSOLUTE BASE_DIR "${directory}")
            list(APPEND files "${file}")
        endforeach()
        if(files)
            set_property(SOURCE ${files} DIRECTORY "${directory}" APPEND PROPERTY COMPILE_OPTIONS
                ${selvo_fast_tooling_options})
        endif()
    endforeach()
endfunction()

function(_selvo_fast_test_build)
    foreach(directory IN ITEMS tools tests)
        get_directory_property(done DIRECTORY "${PROJECT_SOURCE_DIR}" SUBDIRECTORIES)
        if("${PROJECT_SOURCE_DIR}/${directory}" IN_LIST done)
            _selvo_fast_directory("${PROJECT_SOURCE_DIR}/${directory}")
        endif()
    endforeach()
    selvo_juce_source_options(HOST OPTIONS ${selvo_fast_host_juce_options})
    selvo_juce_source_options(PLUGIN OPTIONS ${selvo_fast_plugin_juce_options})
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _selvo_fast_test_build)
