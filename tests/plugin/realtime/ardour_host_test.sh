#!/bin/sh
# Runs a Lua script (default ardour_host_test.lua) in Ardour's headless Lua
# session with a scratch HOME holding only the built VST3 and LV2 bundles, a
# 1.5 s take made by sox and an LV2 preset that places it at 2.0 s, analyses
# it and exports the result. Usage: <bin folder of the build> [script.lua].
# Exits 77 (skipped) when Ardour is not installed.
set -eu

bin="$1"
here="$(cd "$(dirname "$0")" && pwd)"
script="$here/${2:-ardour_host_test.lua}"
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
export ORV_EXPORT="$scratch/toma-corregida.wav"
# Ardour reads VST3 plug-ins from its scanner's cache only.
LD_LIBRARY_PATH=/usr/lib/ardour7 "$scanner" -q -f "$HOME/.vst3/Vantrel-ORV.vst3"

# The take, and a preset holding the state keys a project would restore.
sox -n -r 48000 -b 24 -c 2 "$scratch/toma.wav" synth 1.5 sawtooth 220 vol 0.3
preset="$HOME/.lv2/orv-sync.lv2"
mkdir -p "$preset"
cat > "$preset/manifest.ttl" <<TTL
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
<orv-sync.ttl> a pset:Preset ;
    lv2:appliesTo <https://vantrel.com/plugins/orv> ;
    rdfs:seeAlso <orv-sync.ttl> .
TTL
cat > "$preset/orv-sync.ttl" <<TTL
@prefix atom: <http://lv2plug.in/ns/ext/atom#> .
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .
<orv-sync.ttl> a pset:Preset ;
    lv2:appliesTo <https://vantrel.com/plugins/orv> ;
    rdfs:label "orv-sync" ;
    state:state [
        <https://vantrel.com/plugins/orv#source> "$scratch/toma.wav"^^atom:Path ;
        <urn:distrho:takeStart> "2" ;
        <urn:distrho:generate> "1" ;
        <urn:distrho:export> "$ORV_EXPORT"
    ] .
TTL

log="$scratch/ardour.log"
timeout 150 "$lua_session" "$script" > "$log" 2>&1 || true
grep -E '^(VST3|LV2|ORV-)' "$log" || true
if ! grep -q '^ORV-DONE 0$' "$log"; then
    echo "--- ardour log ---"
    tail -40 "$log"
    exit 1
fi
