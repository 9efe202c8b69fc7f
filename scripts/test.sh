#!/usr/bin/env bash
# The whole test suite: installs what is missing, then builds and runs every test configuration.
#   release  optimised build of the plug-in, the renderer and all tests (CTest)
#   asan     the same under AddressSanitizer + UndefinedBehaviorSanitizer
#   tsan     the same under ThreadSanitizer (the stress run's races abort it)
# SELVO_TEST_CONFIGS picks a subset, e.g. SELVO_TEST_CONFIGS=release scripts/test.sh
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

configs=${SELVO_TEST_CONFIGS:-release asan tsan}
jobs=${SELVO_JOBS:-$(nproc)}
failed=()

run_config() {
    local name=$1 build=$2
    shift 2
    echo "=== $name: configure and build ($build)"
    cmake -S . -B "$build" -G Ninja -DSELVO_FORMATS=VST3 -DSELVO_BUILD_TESTS=ON "$@" >/dev/null
    cmake --build "$build" -j "$jobs"
    echo "=== $name: tests"
    if ! ctest --test-dir "$build" --output-on-failure -j 1; then
        failed+=("$name")
    fi
}

for config in $configs; do
    case $config in
        release) run_config release build-tests -DCMAKE_BUILD_TYPE=Release ;;
        asan)
            export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
            export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
            run_config asan build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSELVO_SANITIZE=address,undefined ;;
        tsan)
            export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
            run_config tsan build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSELVO_SANITIZE=thread ;;
        *) echo "unknown test configuration: $config" >&2; exit 2 ;;
    esac
done

if [ ${#failed[@]} -ne 0 ]; then
    echo "FAILED configurations: ${failed[*]}"
    exit 1
fi
echo "All test configurations passed: $configs"
