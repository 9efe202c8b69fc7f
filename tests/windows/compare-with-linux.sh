#!/usr/bin/env bash
# The Windows renderer and plug-in (under Wine) against the Linux ones of a release build in the same
# checkout: the exported synthetic impulse responses must be the same to the bit, for every character at
# 44.1, 48 and 96 kHz, and the demo rendered through each platform's plug-in must agree within -120 dB of its
# peak. Exits 77 (skipped) when the Linux build is not there.
#   compare-with-linux.sh LINUX_RENDERER WINE_RUNNER WINDOWS_RENDERER WORK_FOLDER
set -euo pipefail
linux=$1 wine=$2 windows=$3 work=$4
here=$(cd "$(dirname "$0")" && pwd)

if [ ! -x "$linux" ]; then
    echo "no Linux renderer at $linux (build the release configuration first); skipped"
    exit 77
fi

rm -rf "$work"
mkdir -p "$work"
# Z: is the build machine's root under Wine.
winpath() { echo "Z:$1"; }

status=0
for rate in 44100 48000 96000; do
    for character in Smooth Room Plate Hall Spring; do
        name="ir-$character-$rate"
        "$linux" --quiet --set character=$character --rate $rate --export-ir "$work/$name-linux.wav"
        "$wine" "$windows" --quiet --set character=$character --rate $rate \
            --export-ir "$(winpath "$work/$name-windows.wav")"
        if cmp -s "$work/$name-linux.wav" "$work/$name-windows.wav"; then
            echo "$character at $rate Hz: identical"
        else
            echo "$character at $rate Hz: DIFFERENT"
            python3 "$here/wav_difference.py" "$work/$name-linux.wav" "$work/$name-windows.wav" -1000 || true
            status=1
        fi
    done
done

demo=(--program "Concert Hall" --set character=Hall)
"$linux" --quiet "${demo[@]}" -o "$work/demo-linux.wav"
"$wine" "$windows" --quiet "${demo[@]}" -o "$(winpath "$work/demo-windows.wav")"
echo -n "demo through the plug-in: "
python3 "$here/wav_difference.py" "$work/demo-linux.wav" "$work/demo-windows.wav" -120 || status=1
exit $status
