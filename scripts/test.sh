#!/usr/bin/env bash
# The whole test suite: installs what is missing, then builds and runs every test configuration.
#   release  optimised build of the plug-in in every format, the renderer and all tests (CTest)
#   asan     the same under AddressSanitizer + UndefinedBehaviorSanitizer
#   tsan     the same under ThreadSanitizer (any data race, e.g. in the stress run, aborts the test)
#   fuzz     clang + libFuzzer: the seed corpus, then each fuzz target for SELVO_FUZZ_SECONDS (default 60)
#            under AddressSanitizer + UndefinedBehaviorSanitizer
# SELVO_TEST_CONFIGS picks a subset, e.g. SELVO_TEST_CONFIGS=release scripts/test.sh
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

configs=${SELVO_TEST_CONFIGS:-release asan tsan fuzz}
jobs=${SELVO_JOBS:-$(nproc)}
failed=()

# run_config NAME BUILD_DIR TARGET CMAKE_ARGS...: configures, builds TARGET (all when empty), runs CTest.
run_config() {
    local name=$1 build=$2 target=$3
    shift 3
    echo "=== $name: configure and build ($build)"
    cmake -S . -B "$build" -G Ninja -DSELVO_FORMATS=VST3 "$@" >/dev/null
    cmake --build "$build" -j "$jobs" ${target:+--target "$target"}
    echo "=== $name: tests"
    if ! ctest --test-dir "$build" --output-on-failure -j 1; then
        failed+=("$name")
    fi
}

for config in $configs; do
    case $config in
        # Every format here: the LV2 bundle and the Standalone app are tested in hosts of their own.
        release) run_config release build-tests "" -DSELVO_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=Release \
            "-DSELVO_FORMATS=VST3;LV2;Standalone" ;;
        asan)
            export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
            export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
            run_config asan build-asan "" -DSELVO_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
                -DSELVO_SANITIZE=address,undefined ;;
        tsan)
            export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
            run_config tsan build-tsan "" -DSELVO_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
                -DSELVO_SANITIZE=thread ;;
        fuzz)
            # Only the fuzz targets and the seed writer. CTest sets the fuzz runs' sanitizer options itself
            # (overriding the asan configuration's exports above).
            run_config fuzz build-fuzz selvo_fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
                -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DSELVO_SANITIZE=address,undefined \
                -DSELVO_BUILD_FUZZ=ON -DSELVO_BUILD_TESTS=OFF -DSELVO_BUILD_TOOLS=OFF \
                -DSELVO_FUZZ_SECONDS="${SELVO_FUZZ_SECONDS:-60}" ;;
        *) echo "unknown test configuration: $config" >&2; exit 2 ;;
    esac
done

if [ ${#failed[@]} -ne 0 ]; then
    echo "FAILED configurations: ${failed[*]}"
    exit 1
fi
echo "All test configurations passed: $configs"
