# Every CTest test is of one kind, its CTest label, and is registered through one of the functions below:
#   unit    no bundle, no display, no renderer: the convolver, the FFT, the job queue, the generator, the rules,
#           layout arithmetic, meter ballistics (`ctest -L unit`, the build preset `unit`)
#   plugin  the processor and the editor in-process
#   host    the built bundle and the other formats, in selvo-render and the hosts of our own
#   slow    the stress run, the fuzz runs, the fresh-clone, sources and package checks
# SELVO_TEST_KINDS picks the kinds a configuration builds and registers (the ThreadSanitizer configuration leaves
# out the hosts of the built bundle, which the other configurations run). Each kind has a target,
# selvo_<kind>_kind, that builds its programs and what they run, and selvo_all_kinds builds every chosen kind.
include_guard(GLOBAL)

set(SELVO_TEST_KIND_NAMES unit plugin host slow)
set(SELVO_TEST_KINDS "${SELVO_TEST_KIND_NAMES}" CACHE STRING
    "Kinds of tests to build and register: any of unit, plugin, host, slow")
foreach(kind IN LISTS SELVO_TEST_KINDS)
    if(NOT kind IN_LIST SELVO_TEST_KIND_NAMES)
        message(FATAL_ERROR "SELVO_TEST_KINDS: unknown kind '${kind}' (the kinds are ${SELVO_TEST_KIND_NAMES})")
    endif()
endforeach()
if(NOT TARGET selvo_all_kinds)
    add_custom_target(selvo_all_kinds)
    foreach(kind IN LISTS SELVO_TEST_KIND_NAMES)
        add_custom_target(selvo_${kind}_kind)
        if(kind IN_LIST SELVO_TEST_KINDS)
            add_dependencies(selvo_all_kinds selvo_${kind}_kind)
        endif()
    endforeach()
endif()

# Whether this configuration builds and registers tests of KIND.
function(selvo_wants_tests kind out)
    if(NOT kind IN_LIST SELVO_TEST_KIND_NAMES)
        message(FATAL_ERROR "unknown test kind '${kind}'")
    endif()
    if(kind IN_LIST SELVO_TEST_KINDS)
        set(${out} ON PARENT_SCOPE)
    else()
        set(${out} OFF PARENT_SCOPE)
    endif()
endfunction()

# The targets a test of KIND needs built: its kind's target builds them.
function(selvo_test_kind_needs kind)
    selvo_wants_tests(${kind} wanted)
    add_dependencies(selvo_${kind}_kind ${ARGN})
endfunction()

# add_test with the kind as its one label and the test's properties:
#   selvo_add_test(NAME KIND COMMAND command... [PROPERTIES name value...])
# A test of a kind the configuration leaves out is not registered; selvo_add_gtests does the same.
function(selvo_add_test name kind)
    # (PARSE_ARGV and the bracketed arguments below keep empty arguments, such as an emulator where there is
    # none, in their places.)
    cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "COMMAND;PROPERTIES")
    selvo_wants_tests(${kind} wanted)
    if(NOT wanted)
        return()
    endif()
    set(command)
    foreach(argument IN LISTS arg_COMMAND)
        string(APPEND command " [==[${argument}]==]")
    endforeach()
    cmake_language(EVAL CODE "add_test(NAME [==[${name}]==] COMMAND ${command})")
    set_tests_properties(${name} PROPERTIES LABELS ${kind} ${arg_PROPERTIES})
endfunction()

# Registers a GoogleTest program with CTest, every test labelled KIND. Natively each test is a CTest test of
# its own. Under Wine a program takes a second or two to start, so there the program runs once, whole, and its
# own output names the tests, and TOTAL_TIMEOUT is the whole program's limit (TIMEOUT is each test's, natively).
# A program whose tests are of two kinds is registered once per kind, with a FILTER each and, for the second,
# a NAME for its run under Wine.
function(selvo_add_gtests target kind)
    cmake_parse_arguments(arg "" "FILTER;TIMEOUT;TOTAL_TIMEOUT;NAME" "" ${ARGN})
    if(NOT arg_NAME)
        set(arg_NAME ${target})
    endif()
    selvo_wants_tests(${kind} wanted)
    if(NOT wanted)
        return()
    endif()
    selvo_test_kind_needs(${kind} ${target})
    if(CMAKE_CROSSCOMPILING)
        set(filter)
        if(arg_FILTER)
            set(filter "--gtest_filter=${arg_FILTER}")
        endif()
        selvo_add_test(${arg_NAME} ${kind} COMMAND ${target} ${filter} PROPERTIES TIMEOUT ${arg_TOTAL_TIMEOUT})
    else()
        gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
            PROPERTIES TIMEOUT ${arg_TIMEOUT} LABELS ${kind} TEST_FILTER "${arg_FILTER}")
    endif()
endfunction()

# Stops the configuration if a test of this directory was registered without its one kind (add_test called
# directly). The tests GoogleTest's discovery adds are labelled by selvo_add_gtests; the check
# TestsHaveOneKindEach looks at the whole list CTest runs.
function(selvo_check_test_kinds)
    get_property(tests DIRECTORY PROPERTY TESTS)
    foreach(test IN LISTS tests)
        get_test_property(${test} LABELS labels)
        list(LENGTH labels count)
        if(NOT count EQUAL 1 OR NOT labels IN_LIST SELVO_TEST_KIND_NAMES)
            message(FATAL_ERROR "test ${test} has labels '${labels}': register it with selvo_add_test or "
                                "selvo_add_gtests and one of ${SELVO_TEST_KIND_NAMES}")
        endif()
    endforeach()
endfunction()
