#!/usr/bin/env bash
# Unpacks a release archive into a temporary folder as a user would, checks its SHA-256 file and that every file
# the package promises is there, then hosts the unpacked plug-in with the unpacked selvo-render (under the
# emulator for the Windows package): its identity, and a render of the demo.
#   check-package.sh <archive> <emulator or ""> <path prefix for the emulator or ""> <renderer> <bundle> <file>...
# <renderer> and <bundle> are paths inside the archive's top folder, as are the required files.
set -euo pipefail

archive=$(realpath "$1") emulator=$2 prefix=$3 renderer=$4 bundle=$5
shift 5

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

[ -f "$archive" ] || fail "no archive $archive"
[ -f "$archive.sha256" ] || fail "no checksum file $archive.sha256"
(cd "$(dirname "$archive")" && sha256sum --check --status "$(basename "$archive").sha256") ||
    fail "$archive does not match $archive.sha256"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && cmake -E tar xf "$archive")
name=$(basename "$archive")
name=${name%.tar.gz}
name=${name%.zip}
top="$work/$name"
[ -d "$top" ] || fail "the archive has no top folder $name"

for file in "$renderer" "$bundle" "$@"; do
    [ -e "$top/$file" ] || fail "the package lacks $file"
done

run() {
    # shellcheck disable=SC2086 # the emulator is one word or none
    $emulator "$top/$renderer" "$@"
}

info=$(run --plugin "$prefix$top/$bundle" --info) || fail "selvo-render --info failed: $info"
info=${info//$'\r'/} # Windows programs end their lines with CR LF
grep -q '^name: KOV SELVO$' <<<"$info" || fail "the unpacked plug-in does not name itself: $info"
grep -q '^vendor: Kov Audio$' <<<"$info" || fail "the unpacked plug-in names another vendor: $info"
grep -q '^version: 0.1.0$' <<<"$info" || fail "the unpacked plug-in reports another version: $info"

run --plugin "$prefix$top/$bundle" --program "Concert Hall" --quiet -o "$prefix$work/demo.wav" ||
    fail "the unpacked renderer could not render through the unpacked plug-in"
size=$(stat -c %s "$work/demo.wav")
[ "$size" -gt 100000 ] || fail "the demo render is only $size bytes"

# The Linux archive of a build with every format (the sanitizer builds make the VST 3 only): the README's own
# install line, run in the unpacked folder with a home of its own, puts the plug-ins where DAWs scan, and the
# plug-in hosts from there.
if [[ $archive == *.tar.gz ]] && [ -d "$top/lv2" ] && [ -d "$top/clap" ]; then
    install=$(grep -m1 '^ *mkdir -p ~/.vst3 ' "$top/README.md") || fail "the README has no install line"
    mkdir "$work/home"
    (cd "$top" && HOME="$work/home" bash -euc "$install") || fail "the README's install line failed: $install"
    [ -f "$work/home/.lv2/KOV SELVO.lv2/manifest.ttl" ] || fail "the install line put no LV2 bundle in ~/.lv2"
    [ -f "$work/home/.clap/KOV SELVO.clap" ] || fail "the install line put no CLAP plug-in in ~/.clap"
    installed=$(run --plugin "$work/home/.vst3/KOV SELVO.vst3" --info) ||
        fail "the plug-in installed by the README's line does not load: $installed"
    grep -q '^name: KOV SELVO$' <<<"$installed" || fail "the installed plug-in does not name itself"
fi
echo "package $name: ${#@} files present, hosted and rendered ($size bytes)"
