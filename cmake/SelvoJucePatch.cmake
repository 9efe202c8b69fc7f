# A JUCE tree with one of our patches applied, made inside the build folder from a pristine tree that stays
# untouched (a shared checkout, or one the build fetched).
#
#   selvo_patched_juce_tree(<pristine JUCE tree> <patch file> <output variable>)
#
# Copies the tree's top-level CMakeLists.txt, LICENSE.md, modules/ and extras/Build/ to
# ${CMAKE_BINARY_DIR}/_deps/juce-<version>-<patch name>, applies the patch there and sets the output variable
# to that folder, for add_subdirectory. The copy is made again only when the patch, the pristine tree's path or
# its top-level CMakeLists.txt changes, so reconfiguring costs nothing; editing the patch reconfigures.

function(selvo_patched_juce_tree source patch out_var)
    get_filename_component(source "${source}" REALPATH)
    get_filename_component(patch "${patch}" REALPATH)
    foreach(required "${source}/CMakeLists.txt" "${source}/modules" "${patch}")
        if(NOT EXISTS "${required}")
            message(FATAL_ERROR "selvo_patched_juce_tree: ${required} does not exist")
        endif()
    endforeach()

    file(STRINGS "${source}/CMakeLists.txt" project_line REGEX "^project\\(JUCE VERSION [0-9.]+" LIMIT_COUNT 1)
    string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" version "${project_line}")
    get_filename_component(patch_name "${patch}" NAME)
    string(REGEX REPLACE "\\.patch$" "" patch_name "${patch_name}")
    string(REGEX REPLACE "^juce-[0-9.]+-" "" patch_name "${patch_name}")
    set(tree "${CMAKE_BINARY_DIR}/_deps/juce-${version}-${patch_name}")

    file(SHA256 "${patch}" patch_hash)
    file(SHA256 "${source}/CMakeLists.txt" source_hash)
    set(stamp_text "${source}\n${source_hash}\n${patch_hash}\n")
    set(stamp "${tree}/.selvo-patched")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${patch}" "${source}/CMakeLists.txt")

    set(current "")
    if(EXISTS "${stamp}")
        file(READ "${stamp}" current)
    endif()
    if(NOT current STREQUAL stamp_text)
        message(STATUS "Patching a copy of ${source} with ${patch}")
        file(REMOVE_RECURSE "${tree}")
        file(MAKE_DIRECTORY "${tree}/extras")
        file(COPY "${source}/CMakeLists.txt" "${source}/modules" DESTINATION "${tree}")
        file(COPY "${source}/extras/Build" DESTINATION "${tree}/extras")
        if(EXISTS "${source}/LICENSE.md")
            file(COPY "${source}/LICENSE.md" DESTINATION "${tree}")
        endif()
        # patch(1) rather than git apply: the copy lies inside our own checkout, where git apply would take
        # the patch's paths as relative to the checkout's top and skip them.
        find_program(SELVO_PATCH_PROGRAM patch REQUIRED)
        execute_process(COMMAND "${SELVO_PATCH_PROGRAM}" -p1 --forward --batch --silent -i "${patch}"
            WORKING_DIRECTORY "${tree}" RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
        if(NOT status EQUAL 0)
            file(REMOVE_RECURSE "${tree}")
            message(FATAL_ERROR "${patch} does not apply to ${source}:\n${output}")
        endif()
        file(WRITE "${stamp}" "${stamp_text}")
    endif()
    set(${out_var} "${tree}" PARENT_SCOPE)
endfunction()
