# Helpers shared by the plug-in, the tools, the tests and the benchmarks.

# Our own sources build with -Wall -Wextra; JUCE's module sources keep their own flags.
function(selvo_own_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

function(selvo_own_sources_warnings)
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "-Wall;-Wextra")
endfunction()

# Compiles a target against JUCE's headers without compiling any JUCE module into it: whatever links
# the objects supplies the modules.
function(selvo_use_juce_headers target)
    target_include_directories(${target} PRIVATE
        $<TARGET_PROPERTY:juce::juce_core,INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1)
endfunction()

# Lets an executable link the plug-in's shared code (the static library that juce_add_plugin makes):
# it gets the same include paths and definitions, and the JUCE modules compiled in there.
function(selvo_link_plugin_code target)
    target_link_libraries(${target} PRIVATE KovSelvo)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:KovSelvo,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:KovSelvo,COMPILE_DEFINITIONS>)
endfunction()
