# How every target of the build compiles: included before any target is made.
#
#   - exact floating point everywhere;
#   - the sanitizers of SELVO_SANITIZE, and what of them JUCE's own code is spared (set once every target
#     exists: see the end of this file);
#   - libFuzzer's coverage for the fuzz build (SELVO_BUILD_FUZZ);
#   - the compiler cache, where the machine has ccache.

# The synthetic impulse response is reproducible to the bit: no fast-math and no contraction of a*b+c
# into fused multiply-adds anywhere in the build.
add_compile_options(-ffp-contract=off -fno-fast-math)

if(SELVO_SANITIZE)
    add_compile_options(-fsanitize=${SELVO_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${SELVO_SANITIZE})
    if(SELVO_SANITIZE MATCHES "undefined")
        # JUCE's FLAC reader left-shifts negative samples: well defined since C++20 and on every compiler we
        # use, but flagged under C++17. Everything else stays checked (JUCE's own code: see below).
        add_compile_options(-fno-sanitize=shift-base)
    endif()
endif()

if(SELVO_BUILD_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "SELVO_BUILD_FUZZ needs clang's libFuzzer: "
                            "-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++")
    endif()
    # Coverage feedback from the whole build, JUCE's audio-format readers included; only the fuzz targets
    # link libFuzzer itself (-fsanitize=fuzzer).
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# ccache caches a compile that uses a precompiled header only when told that __DATE__, __TIME__ and the
# header's own definitions need not be hashed (our sources use neither). JUCE's helper build (juceaide) finds it
# through the environment (cmake/SelvoJuce.cmake).
find_program(SELVO_CCACHE ccache)
if(SELVO_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    set(selvo_launcher ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros ${SELVO_CCACHE})
    set(CMAKE_C_COMPILER_LAUNCHER ${selvo_launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${selvo_launcher})
endif()

# UndefinedBehaviorSanitizer on JUCE's module sources, in every target that compiles them. These follow from the
# sanitizer choice alone, in any build that makes it (a test configuration or not).
# - Under gcc it makes JUCE's unity files compile about 1.7 times slower (minutes for the GUI ones, each compiled
#   once for the plug-in and once for our hosts). In the gcc sanitizer build JUCE's own code is checked by
#   AddressSanitizer alone; all of ours keeps both.
# - The fuzz build (clang) keeps both on JUCE too, with coverage, so JUCE's audio-file readers, where outside
#   input enters, stay under UBSan there. Two checks are left out of JUCE's code (ours keeps every check), for
#   the C codec libraries it bundles (the fuzzer found both in JUCE 8.0.4's libFLAC, reading crafted files):
#   - enum: JUCE compiles them as C++, where a C enum holding a value it does not name is undefined; in C, which
#     that code is written for, it is an int. libFLAC reads such values from a file and rejects them in a
#     switch's default.
#   - signed-integer-overflow: libFLAC's narrow LPC restore overflows on crafted coefficients; every compiler
#     and target we build with wraps, and what comes out is finite samples of a corrupt file, which the loader's
#     checks then take or refuse as any other audio.
function(_selvo_sanitize_juce_sources)
    if(SELVO_BUILD_FUZZ)
        selvo_juce_source_options(PLUGIN HOST OPTIONS -fno-sanitize=enum,signed-integer-overflow)
    else()
        selvo_juce_source_options(PLUGIN HOST OPTIONS -fno-sanitize=undefined)
    endif()
endfunction()
if(SELVO_SANITIZE MATCHES "undefined")
    cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _selvo_sanitize_juce_sources)
endif()
