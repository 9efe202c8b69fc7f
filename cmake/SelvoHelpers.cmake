# The build settings our code shares, as INTERFACE targets (usage requirements, nothing copied by hand).
#
#   selvo_settings        our JUCE configuration (compile definitions), the `source` include root and our
#                         warnings. Every target links it: the plug-in, its code, the tools, tests, benchmark.
#   selvo_juce_headers    JUCE's module headers without any module code: for code that the plug-in and the
#                         hosts (selvo-render, the host tests) both link, whichever compiles the modules.
#   selvo_plugin_context  the plug-in's own JUCE context (its module headers and definitions, as JUCE's
#                         shared-code target compiles them): for the plug-in's code and whatever links it.
#   selvo_plugin_code     the plug-in's code and JUCE modules (the static library juce_add_plugin makes),
#                         with that context: what a test, fuzz target or benchmark links.
#
# JUCE's shared-code target keeps its module links private (a module's sources would otherwise be compiled
# again into every target that links it), so its include paths and definitions are read from it once here.

# Our warnings. Targets that compile JUCE's module sources themselves (the plug-in's targets and the hosts'
# library, selvo_bundle_host) set SELVO_COMPILES_JUCE and give their own sources the warnings with
# selvo_warn_sources.
set(SELVO_WARNINGS -Wall -Wextra)

add_library(selvo_settings INTERFACE)
target_compile_definitions(selvo_settings INTERFACE
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    ${SELVO_NO_SPLASH}
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=1)
target_include_directories(selvo_settings INTERFACE ${PROJECT_SOURCE_DIR}/source)
target_compile_options(selvo_settings INTERFACE
    "$<$<NOT:$<BOOL:$<TARGET_PROPERTY:SELVO_COMPILES_JUCE>>>:${SELVO_WARNINGS}>")

add_library(selvo_juce_headers INTERFACE)
target_include_directories(selvo_juce_headers INTERFACE
    $<TARGET_PROPERTY:juce::juce_core,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_definitions(selvo_juce_headers INTERFACE JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1)
target_link_libraries(selvo_juce_headers INTERFACE selvo_settings)

add_library(selvo_plugin_context INTERFACE)
target_include_directories(selvo_plugin_context INTERFACE $<TARGET_PROPERTY:KovSelvo,INCLUDE_DIRECTORIES>)
target_compile_definitions(selvo_plugin_context INTERFACE $<TARGET_PROPERTY:KovSelvo,COMPILE_DEFINITIONS>)
target_link_libraries(selvo_plugin_context INTERFACE selvo_settings juce::juce_recommended_config_flags)

add_library(selvo_plugin_code INTERFACE)
target_link_libraries(selvo_plugin_code INTERFACE KovSelvo selvo_plugin_context)

# -Wall -Wextra on some sources of a target that compiles JUCE's module sources as well.
function(selvo_warn_sources)
    set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS ${SELVO_WARNINGS})
endfunction()

# Precompiles the JUCE (and GoogleTest) headers a target's sources include. Parsing them takes most of a
# source's compile (7.7 of 9.8 s for one test source, at -O2); with the header precompiled it took 3.8 s.
function(selvo_precompile_headers target)
    if(SELVO_PRECOMPILE_HEADERS)
        target_precompile_headers(${target} PRIVATE ${ARGN})
    endif()
endfunction()

# Uses another target's precompiled headers: for targets of the same kind (a program's code is -fPIE, a
# library's -fPIC), compiled with the same flags.
function(selvo_reuse_precompiled_headers target from)
    if(SELVO_PRECOMPILE_HEADERS)
        target_precompile_headers(${target} REUSE_FROM ${from})
    endif()
endfunction()

# Options on JUCE's module sources (its unity files, juce_<module>.cpp and the plug-in clients) in the targets
# that compile them: the plug-in's (PLUGIN: the shared code and each format's) and the hosts' library (HOST:
# selvo_bundle_host). Per source and per target directory, so that they come after the build type's and JUCE's
# recommended options on the command line, and in no other target. Call it once every target exists.
function(selvo_juce_source_options)
    cmake_parse_arguments(arg "PLUGIN;HOST" "" "OPTIONS" ${ARGN})
    set(targets)
    if(arg_PLUGIN)
        foreach(target IN ITEMS KovSelvo KovSelvo_VST3 KovSelvo_LV2 KovSelvo_Standalone)
            if(TARGET ${target})
                list(APPEND targets ${target})
            endif()
        endforeach()
    endif()
    if(arg_HOST AND TARGET selvo_bundle_host)
        list(APPEND targets selvo_bundle_host)
    endif()
    if(targets AND arg_OPTIONS)
        file(GLOB sources "${JUCE_MODULES_DIR}/juce_*/juce_*.cpp")
        set_property(SOURCE ${sources} TARGET_DIRECTORY ${targets} APPEND PROPERTY COMPILE_OPTIONS ${arg_OPTIONS})
    endif()
endfunction()

# selvo_check_juce_free(<target>...): stops the configure when one of these targets can reach JUCE through what
# it links, directly or through the targets it links: the convolution core and the real-time utilities are
# plain C++, so JUCE's headers must not be on their include path (a JUCE include there then fails to compile).
function(selvo_check_juce_free)
    foreach(target IN LISTS ARGN)
        set(seen)
        set(queue ${target})
        while(queue)
            list(POP_FRONT queue current)
            if(current IN_LIST seen OR NOT TARGET ${current})
                continue()
            endif()
            list(APPEND seen ${current})
            if(current MATCHES "^juce::|^juce_|^selvo_juce_headers$|^selvo_plugin_context$|^selvo_plugin_code$|^KovSelvo")
                message(FATAL_ERROR "${target} must not use JUCE, but it reaches ${current}")
            endif()
            foreach(property IN ITEMS LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
                get_target_property(linked ${current} ${property})
                if(linked)
                    foreach(item IN LISTS linked)
                        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
                        list(APPEND queue ${item})
                    endforeach()
                endif()
            endforeach()
        endwhile()
    endforeach()
endfunction()
