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
