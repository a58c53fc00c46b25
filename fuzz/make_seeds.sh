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
# The pointer on two boxes: taps, a drag, a lifted finger, picks, dispatched
# actions and a live edit that moves a box.
cat >"$out/handle/pointer" <<'JSON'
[["setViewport", [200, 200]], ["tickWithDiagnostics", [0]], ["pointer", ["move", 100, 100]],
 ["pointer", ["down", 100, 100, "touch"]], ["tickWithDiagnostics", [16666667]], ["pointer", ["move", 160, 100, "touch"]],
 ["tickWithDiagnostics", [33333333]], ["pointer", ["up", 170, 100, "touch"]], ["tickWithDiagnostics", [50000000]],
 ["pick", [100, 100]], ["dispatchUserAction", ["click", "/node/0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d0065"]], ["dragAxes", []],
 ["setViewport", [320, 240, {"position": [0, 0, 5], "rotation": [0, 0, 0, 1], "yfov": 1}]], ["pick", [160, 120]],
 ["applyValueEdit", [{"nodes": [{"uid": "0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d0064", "kind": "empty", "children": [1, 2]},
   {"uid": "0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d0065", "kind": "mesh", "translation": [2, 0, 1], "datablock": "0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d006e"},
   {"uid": "0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d0066", "kind": "mesh", "translation": [1, 0, 0], "datablock": "0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d006e"}]}]],
 ["pick", [160, 120]], ["tickWithDiagnostics", [66666667]]]
JSON
cat >"$out/handle/pointer-script" <<'JSON'
[{"deltaMs": 0, "inputs": {"viewport": {"width": 200, "height": 200}}},
 {"deltaMs": 17, "inputs": {"pointer": {"phase": "down", "x": 100, "y": 100, "kind": "touch"}}},
 {"deltaMs": 17, "inputs": {"pointer": {"phase": "move", "x": 150, "y": 90}}},
 {"deltaMs": 17, "inputs": {"pointer": {"phase": "up", "x": 190, "y": 80, "kind": "touch"}}},
 {"until": "tapped", "maxMs": 100}]
JSON
# The importer: the small real models beside the project, and an archive the
# tool imported from one of them (the archive path). The baker: that archive's
# manifest, a NUL byte, then its first datablock blob.
models="$root/../shared/models"
mkdir -p "$out/import" "$out/bake"
for m in Box.glb BoxEmbedded.gltf BoxVertexColors.glb TwoCubes.glb BoxMeshopt.glb; do
  [ -f "$models/$m" ] && cp "$models/$m" "$out/import/$m"
done
orbel="$root/build/bin/orbel"
if [ -x "$orbel" ] && [ -f "$models/BoxVertexColors.glb" ]; then
  "$orbel" import "$models/BoxVertexColors.glb" "$out/import/box.orb" --seed 1 >/dev/null
  python3 - "$out/import/box.orb" "$out/bake/box" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    blobs = [n for n in z.namelist() if n.startswith("assets/datablocks/")]
    blob = z.read(blobs[0]) if blobs else b""
    open(sys.argv[2], "wb").write(z.read("manifest.json") + b"\0" + blob)
PY
fi
