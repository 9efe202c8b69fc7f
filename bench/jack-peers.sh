#!/usr/bin/env bash
# The plug-in against an open-source peer inside a real LV2 host: jalv under JACK's dummy backend
# (real time, 48 kHz), fed white noise by bench/jack-noise.c, which also counts the server's xruns.
#   ours: the LV2 build, Hall at decay 6 s, mix 100 %, pre-delay 0, set through a state file;
#   LSP:  lsp-plugins-lv2's stereo impulse reverb with the same response (exported by selvo-bench) as its
#         file, dry 0, wet 1, left input to the left output through track 1 and right to right through
#         track 2;
#   the backend alone: only the noise client;
#   the backend beside a poller (bench/poller.c): the noise client alone while another process sleeps 1 ms at
#   a time, as the framework's plug-in message thread does on Linux when no host run loop drives it (our
#   plug-in's wrapper starts one; the peer has none).
# SELVO_PEERS="backend poller ours lsp" (the default) picks the runs and their order; --rounds N runs that
# sequence N times over at each block size, so that every peer meets the machine's changing state alike.
# CPU-s/s counts the whole jalv process (utime + stime of /proc/PID/stat over the run); the thread column splits
# it. In ours, the framework's plug-in message thread shows as a normal-class thread with the host's name (the
# system refuses its own name, which is too long).
# Bench only: never run by the tests. Needs root (or realtime limits) for jackd -R.
#
# --logs DIR keeps, for each run, jackd's log (on an xrun the server names the client that had not finished,
# and its state: Triggered, woken but not yet running, or Running) and, for ours built with
# -DSELVO_EXPORT_BENCH_COUNTERS=ON, the engine's late and rescued worker results once a second
# (bench/engine-counts.c, preloaded into jalv).
#
#   bench/jack-peers.sh [--build DIR] [--seconds N] [--blocks "64 256"] [--rounds N] [--logs DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
seconds=60
blocks="64 256"
rounds=1
logs=""
while [ $# -gt 0 ]; do
    case $1 in
        --build) build=$2; shift 2 ;;
        --seconds) seconds=$2; shift 2 ;;
        --blocks) blocks=$2; shift 2 ;;
        --rounds) rounds=$2; shift 2 ;;
        --logs) logs=$2; shift 2 ;;
        *) echo "usage: $0 [--build DIR] [--seconds N] [--blocks \"64 256\"] [--rounds N] [--logs DIR]" >&2; exit 2 ;;
    esac
done

ours_uri=https://kov.audio/plugins/selvo
lsp_uri=http://lsp-plug.in/plugins/lv2/impulse_reverb_stereo
lv2_dir=$(ls -d "$PWD/$build"/KovSelvo_artefacts/*/LV2 2>/dev/null | head -1)
[ -n "$lv2_dir" ] || { echo "no LV2 build under $build (build the KovSelvo_LV2 target)" >&2; exit 1; }
for program in jalv jackd; do
    command -v "$program" >/dev/null || { echo "no $program (scripts/install-deps.sh --bench installs it)" >&2; exit 1; }
done
[ -d /usr/lib/lv2/lsp-plugins.lv2 ] || { echo "no LSP plug-ins (scripts/install-deps.sh --bench installs them)" >&2; exit 1; }
bench_bin=$build/bench/selvo-bench
[ -x "$bench_bin" ] || { echo "no $bench_bin (configure with -DSELVO_BUILD_BENCH=ON)" >&2; exit 1; }

work=$(mktemp -d)
jackd_pid=""
jalv_pid=""
cleanup() {
    [ -n "$jalv_pid" ] && kill "$jalv_pid" 2>/dev/null || true
    [ -n "$jackd_pid" ] && kill "$jackd_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    [ -n "${SELVO_KEEP_WORK:-}" ] && echo "work files kept in $work" >&2 || rm -rf "$work"
}
trap cleanup EXIT

cc -O2 -o "$work/jack-noise" bench/jack-noise.c -ljack
cc -O2 -o "$work/poller" bench/poller.c
preload=""
if [ -n "$logs" ]; then
    mkdir -p "$logs"
    cc -O2 -shared -fPIC -o "$work/engine-counts.so" bench/engine-counts.c -ldl -lpthread
    preload=$work/engine-counts.so
fi
"$bench_bin" --export-ir "$work/hall-6s.wav"
"$bench_bin" --export-lv2-state "$work/selvo-state.txt"

# State files: ours as the wrapper stores it; LSP's port values, plus its file.
mkdir -p "$work/ours" "$work/lsp"
cat > "$work/ours/manifest.ttl" <<EOF
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
<state.ttl> a pset:Preset ; lv2:appliesTo <$ours_uri> ; rdfs:seeAlso <state.ttl> .
EOF
# The framework's LV2 wrapper keeps the whole state as one string property.
cat > "$work/ours/state.ttl" <<EOF
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .
<> a pset:Preset ; lv2:appliesTo <$ours_uri> ;
    state:state [ <$ours_uri:StateString> "$(cat "$work/selvo-state.txt")" ] .
EOF
sed "s|$ours_uri|$lsp_uri|" "$work/ours/manifest.ttl" > "$work/lsp/manifest.ttl"
cat > "$work/lsp/state.ttl" <<EOF
@prefix atom: <http://lv2plug.in/ns/ext/atom#> .
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .
<> a pset:Preset ; lv2:appliesTo <$lsp_uri> ;
    lv2:port [ lv2:symbol "dry" ; pset:value 0.0 ] , [ lv2:symbol "wet" ; pset:value 1.0 ] ,
             [ lv2:symbol "csf0" ; pset:value 1.0 ] , [ lv2:symbol "cst0" ; pset:value 0.0 ] ,
             [ lv2:symbol "cim0" ; pset:value -100.0 ] , [ lv2:symbol "com0" ; pset:value -100.0 ] ,
             [ lv2:symbol "csf1" ; pset:value 1.0 ] , [ lv2:symbol "cst1" ; pset:value 1.0 ] ,
             [ lv2:symbol "cim1" ; pset:value 100.0 ] , [ lv2:symbol "com1" ; pset:value 100.0 ] ;
    state:state [ <$lsp_uri/ports#ifn0> "$work/hall-6s.wav"^^atom:Path ] .
EOF

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
ticks_per_second=$(getconf CLK_TCK)
# One line per thread of a process: id, time on the CPU in ns, scheduling policy and priority, name.
thread_sample() {
    local task
    for task in /proc/"$1"/task/*; do
        { read -r ns _ < "$task/schedstat" &&
            stat=$(< "$task/stat") &&
            name=$(< "$task/comm"); } 2>/dev/null || continue
        # After the name's closing bracket: field 38 is the real-time priority, 39 the policy.
        set -- ${stat##*) }
        echo "${task##*/} $ns ${39}/${38} $name"
    done
}
# The CPU-s/s of each thread between two samples, busiest first: "name (policy/priority) figure, ...".
# Policies: 0 normal, 1 FIFO, 2 round-robin. The process's first thread is "main".
thread_use() {
    awk -v pid="$3" -v s="$4" 'NR == FNR { before[$1] = $2; next }
        { name = $4; for (i = 5; i <= NF; ++i) name = name " " $i
          if ($1 == pid) name = "main"
          printf "%.4f %s (%s)\n", ($2 - before[$1]) / 1e9 / s, name, $3 }' "$1" "$2" |
        sort -rn | awk '$1 >= 0.0005 { printf "%s%s %s", (n++ ? ", " : ""), substr($0, index($0, " ") + 1), $1 }'
}

echo
echo "jalv under JACK's dummy backend, 48 kHz, $seconds s of white noise per run (load average $(cut -d' ' -f1 /proc/loadavg) at start)"
echo
echo "| plug-in | block | CPU-s/s (whole host process) | xruns per minute | load | started | the host's threads over 0.0005 CPU-s/s (policy/priority) |"
echo "|---|---:|---:|---:|---:|---:|---|"
# A server of our own name, so that no other JACK server or client on the machine meets these runs.
export JACK_DEFAULT_SERVER=selvo-peers-$$
start_jackd() {
    jackd -n "$JACK_DEFAULT_SERVER" -R -P 70 -d dummy -r 48000 -p "$1" > "$work/jackd.log" 2>&1 &
    jackd_pid=$!
    for _ in $(seq 50); do jack_lsp > /dev/null 2>&1 && return 0; sleep 0.2; done
    echo "jackd did not start:" >&2
    tail -5 "$work/jackd.log" >&2
    return 1
}
stop_jackd() {
    kill "$jackd_pid" 2>/dev/null || true
    wait "$jackd_pid" 2>/dev/null || true
    jackd_pid=""
    sleep 1
}

for block in $blocks; do
    for which in $(for _ in $(seq "$rounds"); do echo ${SELVO_PEERS:-backend poller ours lsp}; done); do
        started=$(date +%H:%M:%S)
        # A fresh server for every run: one run's client going away never disturbs the next.
        start_jackd "$block"
        sleep 1
        if [ "$which" = backend ] || [ "$which" = poller ]; then
            poller_pid=""
            if [ "$which" = poller ]; then
                "$work/poller" $((seconds + 2)) &
                poller_pid=$!
            fi
            xruns=$("$work/jack-noise" "$seconds" | awk '/xruns/ { print $2 }')
            [ -n "$poller_pid" ] && { kill "$poller_pid" 2>/dev/null || true; wait "$poller_pid" 2>/dev/null || true; }
            cpu="—"
            threads="—"
        else
            uri=$ours_uri; name=peer-ours
            [ "$which" = lsp ] && uri=$lsp_uri && name=peer-lsp
            # jalv reads commands from its standard input: a pipe held open keeps it running.
            rm -f "$work/stdin" && mkfifo "$work/stdin"
            counts=/dev/null
            [ -n "$logs" ] && [ "$which" = ours ] && counts=$logs/counts-$block-$which-$started.txt
            LD_PRELOAD=$preload SELVO_COUNTS_FILE=$counts LV2_PATH="$lv2_dir:/usr/lib/lv2" jalv -n "$name" -l "$work/$which" "$uri" \
                < "$work/stdin" > "$work/jalv-$which.log" 2>&1 &
            jalv_pid=$!
            exec 3> "$work/stdin"
            for _ in $(seq 100); do jack_lsp 2>/dev/null | grep -q "^$name" && break; sleep 0.2; done
            # jalv may have added a suffix to the name.
            name=$(jack_lsp 2>/dev/null | grep -m1 "^$name" | cut -d: -f1)
            sleep 3 # the response is loaded and prepared
            # The client's audio ports of one direction (jalv may also make MIDI ports for atom ports).
            ports() { jack_lsp -p -t 2>/dev/null | awk -v n="$name:" -v want="$1" \
                'index($0, n) == 1 { port = $0; dir = 0; next }
                 /properties:/ { dir = ($0 ~ "properties: " want) }
                 /audio/ { if (port != "" && dir) print port; port = "" }' | head -2; }
            mapfile -t ins < <(ports input)
            mapfile -t outs < <(ports output)
            if ! before=$(cpu_ticks "$jalv_pid" 2>/dev/null); then
                echo "jalv ($which) did not start; its log:" >&2
                tail -5 "$work/jalv-$which.log" >&2
                before=0
            fi
            # The noise client's settling second is part of the span both figures are divided by.
            span=$((seconds + 1))
            thread_sample "$jalv_pid" > "$work/threads-before"
            xruns=$("$work/jack-noise" "$seconds" "${ins[0]}" "${ins[1]}" "${outs[0]}" "${outs[1]}" | awk '/xruns/ { print $2 }')
            thread_sample "$jalv_pid" > "$work/threads-after"
            threads=$(thread_use "$work/threads-before" "$work/threads-after" "$jalv_pid" "$span")
            if ! after=$(cpu_ticks "$jalv_pid" 2>/dev/null); then
                echo "jalv ($which) stopped during the run; its log:" >&2
                tail -5 "$work/jalv-$which.log" >&2
                after=$before
            fi
            cpu=$(awk -v a="$before" -v b="$after" -v t="$ticks_per_second" -v s="$span" \
                'BEGIN { printf "%.3f", (b - a) / t / s }')
            kill "$jalv_pid" 2>/dev/null || true
            wait "$jalv_pid" 2>/dev/null || true
            exec 3>&-
            jalv_pid=""
        fi
        per_minute=$(awk -v x="$xruns" -v s="$seconds" 'BEGIN { printf "%.0f", x * 60 / s }')
        label=$which
        [ "$which" = backend ] && label="backend alone"
        [ "$which" = poller ] && label="backend beside a 1 ms poller"
        [ "$which" = lsp ] && label="LSP impulse reverb (stereo)"
        echo "| $label | $block | $cpu | $per_minute | $(cut -d' ' -f1 /proc/loadavg) | $started | $threads |"
        stop_jackd
        [ -z "$logs" ] || cp "$work/jackd.log" "$logs/jackd-$block-$which-$started.log"
    done
done
