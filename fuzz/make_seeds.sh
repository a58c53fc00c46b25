#!/usr/bin/env bash
# Writes the starting corpora for the fuzz targets into a folder outside the
# source tree (default: build/h-fuzz/seeds) and refreshes manifest.dict.
#   fuzz/make_seeds.sh [<build-dir>] [<out-dir>]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
build="${1:-$root/build/h-fuzz}"
out="${2:-$build/seeds}"
mkdir -p "$out"
python3 "$here/gen_manifest_seeds.py" "$root/orbel-schema/schema/manifest.v1.json" "$out/manifest" \
  "$here/manifest.dict"
"$build/fuzz/fuzz_seeds" "$out"
# The runtime handle: host scripts and lists of operations with their arguments.
mkdir -p "$out/handle"
cat >"$out/handle/script" <<'JSON'
[{"deltaMs": 0, "inputs": {"bindings": {"speed": 1.5, "mode": "busy", "spot": [1, 2, 3]}, "triggers": ["go"]}},
 {"deltaMs": 16.7, "inputs": {"images": [{"kind": "loaded", "input": "photo", "width": 64, "height": 32}]}},
 {"deltaMs": 250, "inputs": {"bindInput": {"boost": "scroll-position"}, "scroll": {"offset": 10, "extent": 800, "sceneTop": 0, "sceneHeight": 400}}},
 {"until": "done", "maxMs": 500}]
JSON
cat >"$out/handle/calls" <<'JSON'
[["setChangedOnly", [true]], ["tickWithDiagnostics", [0]], ["trigger", ["go"]], ["tickWithDiagnostics", [16666667]],
 ["setInputs", [{"speed": 3, "go": true, "nope": 1}, {"strict": true}]], ["setBinding", ["boost", 0.5]],
 ["tickWithDiagnostics", [50000000]], ["applyValueEdit", ["{\"bindings\": []}"]], ["reset", [1e9]],
 ["evaluateTimelineAt", ["bob", 0.25]], ["currentState", []]]
JSON
