#!/usr/bin/env bash
# The CLAP plug-in in our CLAP host (tests/hosts/ClapHost.cpp), in real time: the host's audio thread runs
# one block, then sleeps until the next is due (48 kHz; SCHED_FIFO 65 when allowed, the priority of jalv's
# JACK thread in bench/jack-peers.sh), on a second of white noise played in a loop, while
# its main thread serves the plug-in's timers and file descriptors from its poll() loop, as a DAW's does.
# Hall, decay 6 s, mix 100 %, pre-delay 0, set through params.flush (the settings bench/jack-peers.sh gives
# ours and the peer in jalv).
# For each block size: the whole process's CPU-s/s (getrusage over the span), the main loop's timer and fd
# calls, and each thread's CPU-s/s and voluntary wake-ups a second (/proc/self/task). A thread that polls
# every millisecond shows about 1000 wake-ups a second.
# Bench only: never run by the tests.
#
#   bench/clap-host.sh [--build DIR] [--seconds N] [--blocks "256"] [--rounds N]
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-tests
seconds=60
blocks="256"
rounds=1
while [ $# -gt 0 ]; do
    case $1 in
        --build) build=$2; shift 2 ;;
        --seconds) seconds=$2; shift 2 ;;
        --blocks) blocks=$2; shift 2 ;;
        --rounds) rounds=$2; shift 2 ;;
        *) echo "usage: $0 [--build DIR] [--seconds N] [--blocks \"256\"] [--rounds N]" >&2; exit 2 ;;
    esac
done

host=$build/tests/selvo_clap_host
clap=$(ls "$build"/KovSelvo_artefacts/*/CLAP/"KOV SELVO.clap" 2>/dev/null | head -1)
[ -x "$host" ] || { echo "no $host (build the selvo_clap_host target)" >&2; exit 1; }
[ -n "$clap" ] || { echo "no CLAP plug-in under $build (build the KovSelvo_CLAP target)" >&2; exit 1; }

echo "selvo_clap_host, paced audio thread, 48 kHz, $seconds s of white noise per run"
echo
echo "| block | round | audio thread | CPU-s/s (whole process) | late blocks | timer calls/s | fd calls/s | threads: CPU-s/s, wake-ups/s | load | started |"
echo "|---:|---:|---|---:|---:|---:|---:|---|---:|---:|"
for block in $blocks; do
    for round in $(seq "$rounds"); do
        started=$(date +%H:%M:%S)
        load=$(cut -d' ' -f1 /proc/loadavg)
        out=$("$host" --clap "$clap" --rate 48000 --block "$block" --set character=3 --set decay=6 \
            --set mix=100 --set predelay=0 --paced "$seconds" --fifo 65)
        echo "$out" | awk -v block="$block" -v round="$round" -v load="$load" -v started="$started" '
            /^paced:/ { span = $7; late = $9 "/" $11 }
            /^main loop:/ { timers = $3; fds = $6 }
            /^audio thread:/ { policy = $3 == "SCHED_FIFO" ? "FIFO " $4 : "normal" }
            /^process cpu:/ { cpu = $3 }
            /^thread:/ { name = $3; for (i = 4; $i != "cpu"; ++i) name = name " " $i
                         threads = threads (threads == "" ? "" : "; ") name " " $(i + 1) ", " $(i + 3) }
            END { printf "| %d | %d | %s | %.4f | %s | %.1f | %.1f | %s | %s | %s |\n", block, round, policy, cpu, late,
                         timers / span, fds / span, threads, load, started }'
    done
done
