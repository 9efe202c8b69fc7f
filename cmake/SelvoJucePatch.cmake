# A copy of a pristine JUCE tree with our patch files applied, for the few changes to the framework that cannot be
# made from outside it (each patch file says what it changes and why). The pristine tree is never written.
#
#   selvo_patched_juce_tree(<pristine dir> <out variable> PATCHES <patch files...>)
#
# Copies the tree into <build>/patched/<folder name> and applies the patches in order (patch -p1 from the tree's
# root); sets the out variable to the copy's path. The copy is made again only when the pristine tree's path or
# a patch file's contents change, and a changed patch file configures the build again.

function(selvo_patched_juce_tree pristine out)
    cmake_parse_arguments(arg "" "" "PATCHES" ${ARGN})
    get_filename_component(pristine "${pristine}" ABSOLUTE)
    get_filename_component(folder "${pristine}" NAME)
    set(tree "${CMAKE_BINARY_DIR}/patched/${folder}")
    set(stamp_file "${tree}/.selvo-patches")

    # What the copy is made of: the tree it came from and every patch's contents.
    set(key "${pristine}")
    foreach(patch_file IN LISTS arg_PATCHES)
        get_filename_component(patch_file "${patch_file}" ABSOLUTE)
        file(SHA256 "${patch_file}" hash)
        string(APPEND key "\n${patch_file} ${hash}")
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${patch_file}")
    endforeach()

    set(made "")
    if(EXISTS "${stamp_file}")
        file(READ "${stamp_file}" made)
    endif()
    if(NOT made STREQUAL key)
        find_program(SELVO_PATCH_PROGRAM patch)
        if(NOT SELVO_PATCH_PROGRAM)
            message(FATAL_ERROR "Patching ${folder} needs the patch program (Debian package patch)")
        endif()
        message(STATUS "${folder}: copying to ${tree} and applying ${arg_PATCHES}")
        file(REMOVE_RECURSE "${tree}")
        # The copy's files are ours to write, whatever the pristine tree's permissions.
        file(COPY "${pristine}/" DESTINATION "${tree}" NO_SOURCE_PERMISSIONS PATTERN ".git" EXCLUDE)
        foreach(patch_file IN LISTS arg_PATCHES)
            execute_process(
                COMMAND ${SELVO_PATCH_PROGRAM} -p1 --forward --batch --no-backup-if-mismatch -i "${patch_file}"
                WORKING_DIRECTORY "${tree}"
                RESULT_VARIABLE failed
                OUTPUT_VARIABLE log
                ERROR_VARIABLE log)
            if(failed)
                message(FATAL_ERROR "${patch_file} does not apply to ${pristine}:\n${log}")
            endif()
        endforeach()
        file(WRITE "${stamp_file}" "${key}")
    endif()
    set(${out} "${tree}" PARENT_SCOPE)
endfunction()

# selvo_juce_patches(<pristine dir> <out variable>): the patch files the build applies to this JUCE tree, in
# order, by its version and the target platform; none for a version without patches of ours. Sets, in the
# caller, SELVO_JUCE_PATCHED when the Linux message-thread patch is among them and SELVO_PROGRAM_CHOICE_PATCHED
# when the VST 3 program-choice patch is (the tests that need them follow them).
#   JUCE 8.0.4, MinGW:  juce-8.0.4-mingw (always: JUCE 8 dropped MinGW), then the two below
#   JUCE 8.0.4, Linux:  juce-8.0.4-linux-message-thread (the plug-in's message thread sleeps until there is work)
#   JUCE 8.0.4:         juce-8.0.4-message-manager-lock (a lock taken on the message thread is released),
#                       juce-8.0.4-vst3-program-choice (a host's program choice always applies)
#   JUCE 7.0.5:         juce-7.0.5-vst3-program-choice
# SELVO_PATCH_JUCE off leaves out all but the MinGW patch.
function(selvo_juce_patches pristine out)
    file(STRINGS "${pristine}/CMakeLists.txt" project_line REGEX "^project\\(JUCE VERSION " LIMIT_COUNT 1)
    string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" version "${project_line}")
    set(dir "${PROJECT_SOURCE_DIR}/cmake/patches")
    set(patches)
    set(patched_message_thread OFF)
    set(patched_program_choice OFF)
    if(version VERSION_EQUAL 8.0.4)
        if(MINGW)
            list(APPEND patches "${dir}/juce-8.0.4-mingw.patch")
        endif()
        if(SELVO_PATCH_JUCE)
            if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
                list(APPEND patches "${dir}/juce-8.0.4-linux-message-thread.patch")
                set(patched_message_thread ON)
            endif()
            list(APPEND patches "${dir}/juce-8.0.4-message-manager-lock.patch"
                                "${dir}/juce-8.0.4-vst3-program-choice.patch")
            set(patched_program_choice ON)
        endif()
    elseif(version VERSION_EQUAL 7.0.5 AND SELVO_PATCH_JUCE)
        list(APPEND patches "${dir}/juce-7.0.5-vst3-program-choice.patch")
        set(patched_program_choice ON)
    elseif(MINGW AND version VERSION_GREATER_EQUAL 8)
        message(FATAL_ERROR "JUCE ${version} with MinGW needs a patch of ours; there is one for 8.0.4 only")
    endif()
    set(SELVO_JUCE_PATCHED ${patched_message_thread} PARENT_SCOPE)
    set(SELVO_PROGRAM_CHOICE_PATCHED ${patched_program_choice} PARENT_SCOPE)
    set(${out} ${patches} PARENT_SCOPE)
endfunction()
