#!/bin/sh
# Runs ardour_host_test.lua in Ardour's headless Lua session with a scratch
# HOME holding only the built VST3 and LV2 bundles. Usage: <bin folder of the build>.
# Exits 77 (skipped) when Ardour is not installed.
set -eu

bin="$1"
here="$(cd "$(dirname "$0")" && pwd)"
lua_session="$(command -v ardour7-lua || true)"
scanner=/usr/lib/ardour7/ardour-vst3-scanner
if [ -z "$lua_session" ] || [ ! -x "$scanner" ]; then
    echo "Ardour 7 no esta instalado; prueba omitida."
    exit 77
fi

scratch="$(mktemp -d /tmp/orv-ardour-XXXXXX)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home/.vst3" "$scratch/home/.lv2"
ln -s "$bin/Vantrel-ORV.vst3" "$scratch/home/.vst3/Vantrel-ORV.vst3"
ln -s "$bin/Vantrel-ORV.lv2" "$scratch/home/.lv2/Vantrel-ORV.lv2"

export HOME="$scratch/home"
export ORV_SESSION_DIR="$scratch/session"
# Ardour reads VST3 plug-ins from its scanner's cache only.
LD_LIBRARY_PATH=/usr/lib/ardour7 "$scanner" -q -f "$HOME/.vst3/Vantrel-ORV.vst3"

log="$scratch/ardour.log"
timeout 120 "$lua_session" "$here/ardour_host_test.lua" > "$log" 2>&1 || true
grep -E '^(VST3|LV2|ORV-)' "$log" || true
if ! grep -q '^ORV-DONE 0$' "$log"; then
    echo "--- ardour log ---"
    tail -40 "$log"
    exit 1
fi
