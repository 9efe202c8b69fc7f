#!/usr/bin/env bash
# Installs the Debian 12 packages that only the benchmarks need, on top of scripts/install-deps.sh (only those
# missing): jalv and the LSP plug-ins for bench/jack-peers.sh. Uses sudo when not run as root.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

packages=(
    jalv            # the LV2 host of bench/jack-peers.sh
    lsp-plugins-lv2 # the peer reverb it runs beside ours
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" != 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}" >&2
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
