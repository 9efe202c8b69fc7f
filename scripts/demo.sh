#!/usr/bin/env bash
# The main job: installs what is missing, builds the VST 3 plug-in and the renderer, and renders the
# built-in demo (a few drum-like hits and a short tone) through the plug-in to out/demo.wav.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build=${SELVO_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSELVO_FORMATS=VST3 -DSELVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target selvo-render

render="$build/tools/selvo-render_artefacts/Release/selvo-render"
mkdir -p out
"$render" --info
"$render" --program "Concert Hall" --set character=Hall -o out/demo.wav
echo "Demo render written to $(pwd)/out/demo.wav"
