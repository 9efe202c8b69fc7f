#!/usr/bin/env bash
# The whole test suite: installs what is missing, checks the formatting, then builds and runs every test
# configuration through its preset in CMakePresets.json (configure, build and test presets of one name).
#   release  optimised build of the plug-in, the renderer and all tests (CTest)          build-tests
#   asan     the same under AddressSanitizer + UndefinedBehaviorSanitizer                 build-asan
#   tsan     the same under ThreadSanitizer (any data race, e.g. in the stress run,       build-tsan
#            aborts the test)
#   fuzz     clang + libFuzzer: the seed corpus, then each fuzz target for                build-fuzz
#            SELVO_FUZZ_SECONDS (default 60) under AddressSanitizer + UndefinedBehaviorSanitizer
# SELVO_TEST_CONFIGS picks a subset, e.g. SELVO_TEST_CONFIGS=release scripts/test.sh
# A new configuration is a preset of its name in CMakePresets.json, plus a line in configure_args or
# environment below if it needs one.
set -euo pipefail
cd "$(dirname "$0")/.."

# ccache keys on paths relative to the folder that holds the checkout (and JUCE trees beside it), so a
# second checkout or a fresh clone reuses what an earlier build compiled.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(cd .. && pwd)}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

scripts/install-deps.sh

echo "=== format: clang-format --dry-run over source/ tests/ tools/ bench/"
git ls-files -z -- 'source/*.h' 'source/*.cpp' 'tests/*.h' 'tests/*.cpp' 'tools/*.h' 'tools/*.cpp' \
    'bench/*.h' 'bench/*.cpp' | xargs -0 clang-format --dry-run -Werror

configs=${SELVO_TEST_CONFIGS:-release asan tsan fuzz}
jobs=${SELVO_JOBS:-$(nproc)}
failed=()

# Extra cache variables a configuration takes from the environment.
configure_args() {
    case $1 in
        fuzz) echo "-DSELVO_FUZZ_SECONDS=${SELVO_FUZZ_SECONDS:-60}" ;;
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

for config in $configs; do
    if ! cmake --list-presets=configure | grep -q "\"$config\""; then
        echo "unknown test configuration: $config" >&2
        exit 2
    fi
    echo "=== $config: configure and build"
    # shellcheck disable=SC2046 # configure_args prints zero or more separate arguments
    cmake --preset "$config" $(configure_args "$config") >/dev/null
    cmake --build --preset "$config" -j "$jobs"
    echo "=== $config: tests"
    environment "$config"
    if ! ctest --preset "$config"; then
        failed+=("$config")
    fi
done

if [ ${#failed[@]} -ne 0 ]; then
    echo "FAILED configurations: ${failed[*]}"
    exit 1
fi
echo "All test configurations passed: $configs"
