# The framework: selvo_add_juce() makes JUCE's targets and functions (juce_add_plugin, juce::juce_*) available,
# from the tree SELVO_JUCE names, and sets in the caller:
#   SELVO_JUCE_VERSION     the framework's version
#   SELVO_NO_SPLASH        the splash-screen definition JUCE 7 needs (empty on JUCE 8, which has none)
#   selvo_juce_tree        the pristine pinned tree (pinned builds), which the source checks compare fetches with
#   SELVO_JUCE_PATCHED, SELVO_PROGRAM_CHOICE_PATCHED, SELVO_LV2_VALUES_PATCHED   which of our patches the build
#                          carries (SelvoJucePatch.cmake)
# and the target selvo_codecs: the codec libraries Debian's JUCE expects the program to link (nothing with a
# JUCE source tree, which bundles its own).
#
#   pinned   the pinned tree (SELVO_JUCE_PIN; cmake/SelvoSources.cmake says where it comes from), compiled from a
#            copy in the build folder with our patches applied (SELVO_PATCH_JUCE; cmake/SelvoJucePatch.cmake)
#   system   the installed JUCE package (Debian's 7.0.5), which no patch reaches

macro(selvo_add_juce)
    if(SELVO_JUCE STREQUAL "pinned")
        include(${PROJECT_SOURCE_DIR}/cmake/SelvoSources.cmake)
        selvo_source_tree(${SELVO_JUCE_PIN} SELVO_JUCE_DIR selvo_juce_tree)
        # JUCE builds its juceaide helper with a CMake run of its own while configuring: through the same
        # compiler cache as the rest of the build, which it reads from the environment.
        if(SELVO_CCACHE)
            set(ENV{CMAKE_C_COMPILER_LAUNCHER} "${SELVO_CCACHE}")
            set(ENV{CMAKE_CXX_COMPILER_LAUNCHER} "${SELVO_CCACHE}")
        endif()
        include(${PROJECT_SOURCE_DIR}/cmake/SelvoJucePatch.cmake)
        selvo_juce_patches(${selvo_juce_tree} selvo_juce_patch_files)
        set(selvo_juce_build_tree ${selvo_juce_tree})
        if(selvo_juce_patch_files)
            selvo_patched_juce_tree(${selvo_juce_tree} selvo_juce_build_tree PATCHES ${selvo_juce_patch_files})
        endif()
        if(MINGW AND SELVO_JUCE_PIN STREQUAL "JUCE8")
            include(${PROJECT_SOURCE_DIR}/cmake/windows/MingwJuce8.cmake)
        endif()
        # JUCE's helper build keeps the tree it was configured from: a build folder that moves to another tree
        # (patched or not, fetched or local) builds it afresh.
        set(selvo_juceaide_cache "${CMAKE_BINARY_DIR}/JUCE/tools/CMakeCache.txt")
        if(EXISTS "${selvo_juceaide_cache}")
            file(STRINGS "${selvo_juceaide_cache}" selvo_juceaide_home REGEX "^CMAKE_HOME_DIRECTORY:")
            string(REGEX REPLACE "^[^=]*=" "" selvo_juceaide_home "${selvo_juceaide_home}")
            if(NOT selvo_juceaide_home STREQUAL selvo_juce_build_tree)
                file(REMOVE_RECURSE "${CMAKE_BINARY_DIR}/JUCE/tools")
            endif()
        endif()
        add_subdirectory(${selvo_juce_build_tree} JUCE EXCLUDE_FROM_ALL)
        get_directory_property(SELVO_JUCE_VERSION DIRECTORY ${selvo_juce_build_tree} DEFINITION JUCE_VERSION)
        set(selvo_system_codecs OFF)
    elseif(SELVO_JUCE STREQUAL "system")
        find_package(JUCE CONFIG REQUIRED)
        set(SELVO_JUCE_VERSION ${JUCE_VERSION})
        # Debian's JUCE is built against the system's codec and image libraries instead of its own copies.
        set(selvo_system_codecs ON)
    else()
        message(FATAL_ERROR "SELVO_JUCE is 'pinned' or 'system', not '${SELVO_JUCE}'")
    endif()
    message(STATUS "JUCE ${SELVO_JUCE_VERSION}")

    # JUCE 8 has no splash screen and warns about the setting.
    if(SELVO_JUCE_VERSION VERSION_LESS 8)
        set(SELVO_NO_SPLASH JUCE_DISPLAY_SPLASH_SCREEN=0)
    else()
        set(SELVO_NO_SPLASH "")
    endif()

    add_library(selvo_codecs INTERFACE)
    if(selvo_system_codecs)
        find_package(PkgConfig REQUIRED)
        pkg_check_modules(SELVO_CODECS REQUIRED IMPORTED_TARGET
            zlib flac vorbis vorbisenc vorbisfile ogg libpng libjpeg)
        target_link_libraries(selvo_codecs INTERFACE PkgConfig::SELVO_CODECS)
    endif()
endmacro()
