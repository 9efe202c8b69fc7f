#!/usr/bin/env bash
# The main job: installs what is missing, builds the VST 3 plug-in and the renderer, and renders the
# built-in demo (a few drum-like hits and a short tone) through the plug-in to out/demo.wav.
# It builds on the pinned JUCE 8.0.4 (../shared/juce-8.0.4, SELVO_JUCE_DIR, or fetched: see scripts/lib/sources.sh);
# where that cannot be had, on Debian's JUCE package instead, and says so.
set -euo pipefail
cd "$(dirname "$0")/.."

# shellcheck source=lib/sources.sh
source scripts/lib/sources.sh
scripts/install-deps.sh

build=${SELVO_BUILD_DIR:-build}
mapfile -t args < <(selvo_source_args)
missing=$(selvo_check_trees JUCE8)
if [ -n "$missing" ]; then
    echo "Building on Debian's JUCE package (7.0.5) instead of JUCE 8.0.4, which cannot be had here: $missing"
    args+=(-DSELVO_JUCE=system)
else
    args+=(-DSELVO_JUCE=pinned)
    [ -z "${SELVO_JUCE_DIR:-}" ] || args+=("-DSELVO_JUCE_DIR=$SELVO_JUCE_DIR")
fi
# The demo renders through the VST 3 alone: no other format, and no CLAP wrapper to get.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSELVO_FORMATS=VST3 -DSELVO_CLAP=OFF -DSELVO_BUILD_TESTS=OFF \
    "${args[@]}" >/dev/null
cmake --build "$build" --target selvo-render

render="$build/tools/selvo-render_artefacts/Release/selvo-render"
mkdir -p out
"$render" --info
"$render" --program "Concert Hall" --set character=Hall -o out/demo.wav
echo "Demo render written to $(pwd)/out/demo.wav"
