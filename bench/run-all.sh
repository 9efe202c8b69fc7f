#!/usr/bin/env bash
# Every benchmark table of docs/benchmarks.md in one run, each with the machine's load:
#   selvo-bench --all       direct processBlock calls beside zita-convolver (blocks 16 to 1024), the memory of one
#                           instance, the knob response and decay sweep, loading a 96 kHz file;
#   selvo-hostbench --all   the built VST 3 bundle hosted as a DAW runs it: the resident set per instance (first),
#                           one instance per block size, many instances, one worker thread each against one
#                           shared, the largest count that keeps up, the spread of repeated automated offline
#                           renders (--spread);
#   bench/jack-peers.sh     jalv under JACK's dummy backend: ours, the LSP stereo impulse reverb, the backend alone
#                           and beside a 1 ms poller;
#   bench/clap-host.sh      the CLAP plug-in in real time in our CLAP host (the host drives the framework's
#                           message loop): the whole process's and each thread's CPU and wake-ups, at 64 and 256
#                           (needs the KovSelvo_CLAP and selvo_clap_host targets);
#   bench/steal-probe.c     first, how steady the machine itself is for a real-time thread, with no plug-in: at
#                           block 64's period with the default work, and at block 16's period (333 us) with
#                           about 10 us of work, more than an average hosted call at that block; then the same
#                           with every 64th call waking a sleeping thread, as a call that posts a worker job does.
# Installs what only the benchmarks need first (scripts/install-deps.sh --bench).
# Bench only: never run by the tests. Run as root (real-time scheduling for the audio threads and jackd).
#
#   bench/run-all.sh [--build DIR] [--seconds N]      (N: seconds of audio per run; default 60)
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
seconds=60
while [ $# -gt 0 ]; do
    case $1 in
        --build) build=$2; shift 2 ;;
        --seconds) seconds=$2; shift 2 ;;
        *) echo "usage: $0 [--build DIR] [--seconds N]" >&2; exit 2 ;;
    esac
done

scripts/install-deps.sh --bench

echo "uptime: $(uptime)"
probe_dir=$(mktemp -d)
trap 'rm -rf "$probe_dir"' EXIT
cc -O2 -o "$probe_dir/steal-probe" bench/steal-probe.c -lm -lpthread
"$probe_dir/steal-probe" "$seconds"
"$probe_dir/steal-probe" "$seconds" 333 6000
"$probe_dir/steal-probe" "$seconds" 333 6000 64
echo
"$build/bench/selvo-bench" --all --seconds "$seconds"
echo
"$build/bench/selvo-hostbench_artefacts/Release/selvo-hostbench" --all --seconds "$seconds" \
    --search-seconds "$(( seconds < 15 ? seconds : 15 ))"
echo
bench/jack-peers.sh --build "$build" --seconds "$seconds"
echo
if [ -x "$build/tests/selvo_clap_host" ]; then
    bench/clap-host.sh --build "$build" --seconds "$seconds" --blocks "64 256"
else
    echo "no $build/tests/selvo_clap_host: the CLAP table is left out (build KovSelvo_CLAP and selvo_clap_host)"
fi
echo
echo "uptime: $(uptime)"
