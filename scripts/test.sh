#!/usr/bin/env bash
# The whole test suite: installs what is missing, checks that the pinned source trees can be had, checks the
# formatting, then builds and runs every test configuration through its preset in CMakePresets.json (configure,
# build and test presets of one name).
#   release  optimised build on the pinned JUCE 8.0.4 of the plug-in (VST 3, LV2, CLAP,    build-tests
#            Standalone), the renderer, the benchmarks (built only) and all tests (CTest), the
#            LV2 bundle, the CLAP plug-in and the Standalone app in hosts of our own, the package
#   asan     the same under AddressSanitizer + UndefinedBehaviorSanitizer (JUCE's own     build-asan
#            code under AddressSanitizer only: see the end of CMakeLists.txt)
#   tsan     the unit, plugin and slow tests under ThreadSanitizer (any data race, e.g.   build-tsan
#            in the stress run, aborts the test); the hosts of the built bundle run in the
#            other configurations, so it builds neither the bundle nor the renderer
#   fuzz     clang + libFuzzer: the seed corpus, then each fuzz target for                build-fuzz
#            SELVO_FUZZ_SECONDS (default 60) under AddressSanitizer + UndefinedBehaviorSanitizer
#   system   the release build against the installed JUCE package (Debian's 7.0.5), all   build-system
#            tests, plus a comparison with the release build's renderer and bundle: what a
#            host sees, and offline renders to the bit
#   windows  the Windows x64 plug-in (VST 3, CLAP), renderer and tests, cross-built with   build-windows
#            MinGW-w64 on a patched copy of the pinned JUCE 8.0.4 (see cmake/patches/); the tests
#            run under Wine. The JUCE 7.0.5 build (preset windows-juce7, build-windows-juce7) is
#            the fallback, built and tested by hand
# The default run is all six; system and windows come after release, which they compare with.
# SELVO_TEST_CONFIGS picks any set, e.g. SELVO_TEST_CONFIGS="release windows" scripts/test.sh
#
# The pinned trees (cmake/SelvoPins.cmake) come from a local tree (SELVO_JUCE_DIR for JUCE 8.0.4, and
# SELVO_WINDOWS_JUCE_DIR for the Windows build when it should use another), else from ../shared/<folder> when
# it is there, else they are fetched; SELVO_<NAME>_GIT_REPOSITORY (and SELVO_<NAME>_GIT_COMMIT) point the fetch at a mirror, and
# SELVO_LOCAL_TREES at another folder of copies. Every such variable set in the environment is passed on.
# A new configuration is a preset of its name in CMakePresets.json, plus a line in configure_args,
# trees_needed or environment below if it needs one.
set -euo pipefail
cd "$(dirname "$0")/.."

# ccache keys on paths relative to the folder that holds the checkout (and JUCE trees beside it), so a
# second checkout or a fresh clone reuses what an earlier build compiled.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(cd .. && pwd)}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

# shellcheck source=lib/sources.sh
source scripts/lib/sources.sh
scripts/install-deps.sh

configs=${SELVO_TEST_CONFIGS:-release asan tsan fuzz system windows}
jobs=${SELVO_JOBS:-$(nproc)}
failed=()

# The pinned trees a configuration builds on, its prerequisites' included.
trees_needed() {
    case $1 in
        asan | tsan | fuzz) echo JUCE8 ;;
        release | system) echo JUCE8 CLAP ;;
        windows) echo JUCE8 CLAP SOXR ;;
    esac
}

# Each of them can be had, or the run stops here, before building anything, with one line that says why.
trees=()
for config in $configs; do
    # shellcheck disable=SC2207 # tree names are single words
    trees+=($(trees_needed "$config"))
done
missing=$(selvo_check_trees "${trees[@]}")
if [ -n "$missing" ]; then
    echo "$missing" >&2
    exit 3
fi

echo "=== format: clang-format --dry-run over source/ tests/ tools/ bench/"
git ls-files -z -- 'source/*.h' 'source/*.cpp' 'tests/*.h' 'tests/*.cpp' 'tools/*.h' 'tools/*.cpp' \
    'bench/*.h' 'bench/*.cpp' | xargs -0 clang-format --dry-run -Werror

# Extra cache variables a configuration takes from the environment, one a line.
configure_args() {
    selvo_source_args
    case $1 in
        fuzz) echo "-DSELVO_FUZZ_SECONDS=${SELVO_FUZZ_SECONDS:-60}" ;;
        system) ;;
        windows) [ -z "${SELVO_WINDOWS_JUCE_DIR:-${SELVO_JUCE_DIR:-}}" ] ||
            echo "-DSELVO_JUCE_DIR=${SELVO_WINDOWS_JUCE_DIR:-$SELVO_JUCE_DIR}" ;;
        *) [ -z "${SELVO_JUCE_DIR:-}" ] || echo "-DSELVO_JUCE_DIR=$SELVO_JUCE_DIR" ;;
    esac
}

# What a configuration needs built before its own build.
prerequisites() {
    case $1 in
        # The comparisons run the release build's renderer (and so its bundle): nothing to do when the
        # release configuration ran first.
        system | windows)
            mapfile -t args < <(configure_args release)
            cmake --preset release "${args[@]}" >/dev/null
            cmake --build --preset release -j "$jobs" --target selvo-render ;;
    esac
}

# Sanitizer options for a configuration's test run (kept when already set).
environment() {
    case $1 in
        asan)
            export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
            export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} ;;
        tsan)
            export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} ;;
        # fuzz: CTest sets the fuzz runs' sanitizer options itself.
    esac
}

# Wall-clock seconds of each configuration's steps, printed at the end (CI's budget is for the whole run).
timings=()
started=$SECONDS

for config in $configs; do
    if ! cmake --list-presets=configure | grep -q "\"$config\""; then
        echo "unknown test configuration: $config" >&2
        exit 2
    fi
    echo "=== $config: configure and build"
    step=$SECONDS
    prerequisites "$config"
    mapfile -t args < <(configure_args "$config")
    cmake --preset "$config" "${args[@]}" >/dev/null
    cmake --build --preset "$config" -j "$jobs"
    built=$SECONDS
    echo "=== $config: tests"
    environment "$config"
    if ! ctest --preset "$config"; then
        failed+=("$config")
    fi
    timings+=("$(printf '%-8s build %5d s   tests %5d s' "$config" $((built - step)) $((SECONDS - built)))")
done

echo "=== wall-clock time per configuration"
printf '%s\n' "${timings[@]}"
echo "configurations $((SECONDS - started)) s; the whole script, with the package and format checks, $SECONDS s"

if [ ${#failed[@]} -ne 0 ]; then
    echo "FAILED configurations: ${failed[*]}"
    exit 1
fi
echo "All test configurations passed: $configs"
