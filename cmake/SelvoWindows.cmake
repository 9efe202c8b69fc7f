# The Windows x64 build, cross-compiled with MinGW-w64 (see cmake/toolchains/x86_64-w64-mingw32.cmake).
# Included from the top-level CMakeLists.txt before JUCE, when the target is Windows.

if(NOT MINGW)
    message(FATAL_ERROR "The Windows build is made with MinGW-w64 (see cmake/toolchains/); MSVC is not set up")
endif()
if(NOT SELVO_JUCE STREQUAL "pinned")
    message(FATAL_ERROR "The Windows build needs a pinned upstream JUCE tree (SELVO_JUCE=pinned): Debian's JUCE has "
                        "no bundled codecs")
endif()

# A host loads the plug-in from its own folder, where MinGW's runtime DLLs are not: link the C and C++
# runtimes and winpthreads into every binary, so that they import only system DLLs.
add_link_options(-static -static-libgcc -static-libstdc++ $<$<CONFIG:Release,MinSizeRel>:-s>)

# A COFF object holds at most 32767 sections. JUCE's unity files come close in unoptimised builds (the
# Release objects have up to about 5900); the big-object format lifts the limit.
add_compile_options(-Wa,-mbig-obj)

# ---------------------------------------------------------------------------------------------
# Running the build's programs: Wine, with a prefix inside the build folder.

find_program(SELVO_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(SELVO_WINE NAMES wine64 wine)
find_program(SELVO_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(SELVO_WINESERVER NAMES wineserver64 wineserver)
find_program(SELVO_OBJDUMP NAMES x86_64-w64-mingw32-objdump)

if(SELVO_WINE AND SELVO_WINESERVER)
    set(SELVO_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine")
    configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
        @ONLY)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)
else()
    message(STATUS "Wine not found: the Windows programs build, but the tests cannot run")
endif()

# Paths of this build baked into its programs: Wine maps the build machine's root to drive Z:.
set(SELVO_RUN_PATH_PREFIX "Z:")

# ---------------------------------------------------------------------------------------------
# The plug-in library's identity: version resource and manifest (JUCE 7's CMake gives a VST 3 neither, JUCE 8's
# a version resource only).

function(selvo_windows_identity target product company version)
    set(SELVO_RC_PRODUCT "${product}")
    set(SELVO_RC_COMPANY "${company}")
    set(SELVO_RC_VERSION "${version}")
    string(REPLACE "." "," SELVO_RC_VERSION_COMMAS "${version}")
    string(REGEX MATCHALL "," _commas "${SELVO_RC_VERSION_COMMAS}")
    list(LENGTH _commas _count)
    while(_count LESS 3)
        string(APPEND SELVO_RC_VERSION_COMMAS ",0")
        math(EXPR _count "${_count} + 1")
    endwhile()
    set(SELVO_RC_MANIFEST "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/windows/KovSelvo.manifest")
    set(rc "${CMAKE_BINARY_DIR}/${target}_identity.rc")
    configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/windows/KovSelvo.rc.in ${rc} @ONLY)
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${SELVO_RC_MANIFEST}")
    target_sources(${target} PRIVATE ${rc})
    # JUCE 8 gives the plug-in a version resource of its own (no manifest, product version or file type) from an
    # object library of the shared code target's; with two the library does not link, so JUCE's compiles to
    # nothing. (Its JUCE_USER_DEFINED_RC_FILE cannot name ours: windres drops the quotes of a define.)
    string(REGEX REPLACE "_VST3$" "" shared_code "${target}")
    if(TARGET ${shared_code}_rc_lib)
        get_target_property(juce_rc ${shared_code}_rc_lib SOURCES)
        set_property(SOURCE ${juce_rc} TARGET_DIRECTORY ${shared_code}_rc_lib PROPERTY HEADER_FILE_ONLY ON)
    endif()
endfunction()

# ---------------------------------------------------------------------------------------------
# GoogleTest, built from Debian's sources (package googletest) with the cross compiler.

function(selvo_windows_googletest)
    if(TARGET GTest::gtest)
        return()
    endif()
    set(SELVO_GOOGLETEST_DIR /usr/src/googletest CACHE PATH "GoogleTest's sources")
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    add_subdirectory(${SELVO_GOOGLETEST_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    if(NOT TARGET GTest::gtest)
        add_library(GTest::gtest ALIAS gtest)
    endif()
endfunction()
