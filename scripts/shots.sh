#!/usr/bin/env bash
# Regenerates the README's pictures of the plug-in window (docs/shots/*.png) with listener-shot,
# and of the standalone app's window with the app itself.
#   scripts/shots.sh [path/to/listener-shot [path/to/app]]
#   (default: build/bin/listener-shot and "build/bin/Brindlewax Listener")
set -euo pipefail
cd "$(dirname "$0")/.."
shot=${1:-build/bin/listener-shot}
app=${2:-"build/bin/Brindlewax Listener"}
for tool in "$shot" "$app"; do
  if [ ! -x "$tool" ]; then
    echo "$tool not found: build first (scripts/build.sh)" >&2
    exit 1
  fi
done
out=docs/shots
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# report NAME CONTEXT CAPTURE KEY AUDITION [CHORDS]: one report with the given parts (JSON fragments).
report() {
  cat >"$work/$1.json" <<JSON
{"v":1,"instance":"4F1C2D3E-0000-4000-8000-000000000001","version":"1.0.0","contextName":"Keys",$2,
 "capture":$3,$4"audition":$5${6:-}}
JSON
}

none='"hasMusicalContext":false,"hasTransportState":false,"sampleRate":0,"tempo":0,"meterNumerator":0,"meterDenominator":0,"beat":0,"playing":false,"recording":false,"cycling":false,"cycleStartBeat":0,"cycleEndBeat":0'
playing='"hasMusicalContext":true,"hasTransportState":true,"sampleRate":48000,"tempo":96,"meterNumerator":4,"meterDenominator":4,"beat":21.5,"playing":true,"recording":false,"cycling":true,"cycleStartBeat":16,"cycleEndBeat":48'
stopped=${playing/\"playing\":true/\"playing\":false}
off='{"state":"off","progress":0,"passes":0}'
listening='{"state":"listening","progress":0.375,"passes":0}'
heard='{"state":"heard","progress":1,"passes":1,"heardStartBeat":16,"heardEndBeat":48,"heardTempo":96,"file":"/home/me/Music/Brindlewax/Context/Keys bars 5 to 13.wav"}'
key='"key":{"key":{"tonic":3,"minor":false},"confidence":0.82,"startBeat":16,"endBeat":48},'
chords=',"chords":['
# START END ROOT QUALITY [SEVENTH|- [BASS]]: Eb | Cm7 | Abmaj7 | Bb7 | Eb/G Gm7 | Ab | Bb7 | Eb
for c in '16 20 3 major' '20 24 0 minor minor' '24 28 8 major major' '28 32 10 major minor' \
  '32 34 3 major - 7' '34 36 7 minor minor' '36 40 8 major' '40 44 10 major minor' '44 48 3 major'; do
  set -- $c
  chord="{\"startBeat\":$1,\"endBeat\":$2,\"root\":$3,\"quality\":\"$4\""
  if [ "${5:--}" != - ]; then chord+=",\"seventh\":\"$5\""; fi
  if [ -n "${6:-}" ]; then chord+=",\"bass\":$6"; fi
  chords+="$chord},"
done
chords="${chords%,}]"
noTake='{"on":false,"loaded":false,"appSeenAgo":-1}'
idleApp='{"on":false,"loaded":false,"appSeenAgo":0.4}'
take='{"on":true,"take":"/home/me/Music/Brindlewax/Takes/Bass take 3.wav","takeTitle":"Bass take 3","takePart":"bass","loaded":true,"appSeenAgo":0.3}'
vocal='{"on":true,"take":"/home/me/Music/Brindlewax/Takes/Lead vocal 2.wav","takeTitle":"Lead vocal, verse 2","takePart":"lead_vocal","loaded":true,"appSeenAgo":1.2}'
failed='{"on":true,"take":"/home/me/Music/Brindlewax/Takes/Piano 1.wav","takeTitle":"Piano 1","takePart":"piano","loaded":false,"error":"Couldn'"'"'t read Piano 1.wav: the file is not an audio file.","appSeenAgo":0.8}'

report idle "$none" "$off" "" "$noTake"
report listening "$playing" "$listening" "" "$idleApp"
report heard "$stopped" "$heard" "$key" "$take"
report auditioning "$playing" "$heard" "$key" "$vocal"
report error "$playing" "$off" "" "$failed"
report chords "$stopped" "$heard" "$key" "$idleApp" "$chords"

"$shot" --report "$work/idle.json" --appearance light --out "$out/idle.png"
"$shot" --report "$work/listening.json" --appearance light --out "$out/listening.png"
"$shot" --report "$work/heard.json" --appearance light --note "Dragged to Logic, 14:05." --out "$out/heard.png"
"$shot" --report "$work/auditioning.json" --appearance dark --out "$out/auditioning-dark.png"
"$shot" --report "$work/error.json" --appearance light --out "$out/error.png"
"$shot" --report "$work/chords.json" --appearance light --out "$out/chords.png"

# The standalone app playing its own transport, after it heard the four bars of the cycle: it has
# no track, so its capture is named Context.
cat >"$work/standalone.json" <<JSON
{"v":1,"instance":"4F1C2D3E-0000-4000-8000-000000000002","version":"1.0.0",
 "hasMusicalContext":true,"hasTransportState":true,"sampleRate":48000,"tempo":120,"meterNumerator":4,"meterDenominator":4,"beat":5.5,"playing":true,"recording":false,"cycling":true,"cycleStartBeat":0,"cycleEndBeat":16,
 "capture":{"state":"heard","progress":1,"passes":1,"heardStartBeat":0,"heardEndBeat":16,"heardTempo":120,"file":"/home/me/Music/Brindlewax/Context/Context bars 1 to 5.wav"},
 "key":{"key":{"tonic":9,"minor":true},"confidence":0.64,"startBeat":0,"endBeat":16},"audition":$noTake,
 "chords":[{"startBeat":0,"endBeat":4,"root":9,"quality":"minor"},{"startBeat":4,"endBeat":8,"root":2,"quality":"minor"},
  {"startBeat":8,"endBeat":12,"root":4,"quality":"major"},{"startBeat":12,"endBeat":16,"root":9,"quality":"minor"}]}
JSON
"$app" --shot "$out/standalone.png" --report "$work/standalone.json" --appearance light
echo "wrote $(ls "$out"/*.png | wc -l) pictures to $out"
