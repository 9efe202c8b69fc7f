#!/usr/bin/env bash
# Writes a render and an exported impulse response with selvo-render and reads both back with sox and
# with Python's soundfile (Debian's python3-soundfile, for /usr/bin/python3): any warning, error or
# unexpected format fails.
#   check-float-wavs.sh SELVO_RENDER BUNDLE [RUNNER [PATH_PREFIX]]
# RUNNER runs the renderer when it is not a native program (Wine for the Windows build), and PATH_PREFIX is
# what the renderer needs before this machine's absolute paths (Z: under Wine).
set -euo pipefail
render=$1
bundle=$2
runner=${3:-}
prefix=${4:-}

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
failed=0

run_render() {
    if [ -n "$runner" ]; then
        "$runner" "$render" "$@"
    else
        "$render" "$@"
    fi
}
run_render --plugin "$prefix$bundle" -q --tail 0.5 -o "$prefix$folder/render.wav"
run_render --plugin "$prefix$bundle" --rate 44100 --set character=Hall --export-ir "$prefix$folder/ir.wav"

# check NAME COMMAND...: runs the command; its exit status and any warning in its output decide.
check() {
    local name=$1
    shift
    local output status=0
    output=$("$@" 2>&1) || status=$?
    if [ "$status" -ne 0 ]; then
        echo "FAIL $name: exit status $status"
        echo "$output"
        failed=1
    elif grep -qiE "warn|error|fail" <<<"$output"; then
        echo "FAIL $name:"
        echo "$output"
        failed=1
    else
        echo "ok   $name"
    fi
}

for file in "$folder/render.wav" "$folder/ir.wav"; do
    name=$(basename "$file")
    check "sox --i $name" sox --i "$file"
    check "sox $name -n stat" sox "$file" -n stat
    check "soundfile $name" /usr/bin/python3 -W error -c '
import sys, soundfile
info = soundfile.info(sys.argv[1])
assert (info.format, info.subtype, info.channels) == ("WAV", "FLOAT", 2), info
data, rate = soundfile.read(sys.argv[1], dtype="float32")
assert data.shape == (info.frames, 2) and rate == info.samplerate and info.frames > 0, (data.shape, rate)
' "$file"
done

exit $failed
