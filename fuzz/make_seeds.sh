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
 ["applyValueEdit", [{"nodes": [{"uid": "0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d0064", "kind": "empty", "children": [1, 2, 3, 5]},
   {"uid": "0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d0065", "kind": "mesh", "translation": [2, 0, 1], "datablock": "0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d006e"},
   {"uid": "0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d0066", "kind": "mesh", "translation": [1, 0, 0], "datablock": "0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d006e"},
   {"uid": "0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d0067", "kind": "generator", "generator": "sign", "translation": [0, -1, 0], "children": [4]},
   {"uid": "0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d0068", "kind": "mesh", "datablock": "0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d006f"},
   {"uid": "0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d0069", "kind": "deformer", "deformer": "bend"}]}]],
 ["pick", [160, 120]], ["tickWithDiagnostics", [66666667]]]
JSON
# What the runtime builds while playing: the extrusion, bent meshes, the
# fitted box, picks of them and live edits of the extrusion and the Bend.
cat >"$out/handle/built" <<'JSON'
[["setViewport", [200, 200]], ["tickWithDiagnostics", [0]], ["listGenerators", []], ["generatedGeometry", ["sign"]],
 ["listDeformedNodes", []], ["deformedMesh", ["0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d0065"]],
 ["deformedMesh", ["0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d0067"]], ["deformerFit", ["bend"]], ["pick", [100, 130]],
 ["applyValueEdit", [{"generators": [{"id": "sign", "uuid": "0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d0020", "kind": "extrude", "extrude": {"depth": 0.5, "fillet": {"enabled": true}}}]}]],
 ["applyValueEdit", [{"deformers": [{"id": "bend", "uuid": "0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d0021", "params": {"type": "bend", "strength": 120, "mode": "withinBox"}}]}]],
 ["tickWithDiagnostics", [16666667]], ["pick", [100, 130]], ["generatedGeometry", ["sign"]]]
JSON
cat >"$out/handle/pointer-script" <<'JSON'
[{"deltaMs": 0, "inputs": {"viewport": {"width": 200, "height": 200}}},
 {"deltaMs": 17, "inputs": {"pointer": {"phase": "down", "x": 100, "y": 100, "kind": "touch"}}},
 {"deltaMs": 17, "inputs": {"pointer": {"phase": "move", "x": 150, "y": 90}}},
 {"deltaMs": 17, "inputs": {"pointer": {"phase": "up", "x": 190, "y": 80, "kind": "touch"}}},
 {"until": "tapped", "maxMs": 100}]
JSON
# Procedural recipes: each solid, a spline with a fillet profile, an extrusion.
mkdir -p "$out/procedural" "$out/font" "$out/graph" "$out/audio"
echo '{"type": "sphere", "radius": 0.5, "segments": 64, "topology": "icosahedron"}' >"$out/procedural/sphere"
echo '{"type": "cube", "size": [1, 2, 3], "fillet": {"enabled": true, "radius": 0.2, "segments": 4}}' >"$out/procedural/cube"
echo '{"type": "plane", "width": 2, "height": 1, "widthSegments": 8, "heightSegments": 4}' >"$out/procedural/plane"
cat >"$out/procedural/spline" <<'JSON'
{"type": "spline", "shape": {"type": "star", "points": 5, "innerRadius": 0.4, "outerRadius": 1},
 "interpolation": {"type": "subdivided", "maxLength": 0.05},
 "extrude": {"depth": 0.3, "fillet": {"enabled": true, "radius": 0.05, "segments": 3}},
 "profile": [[0, 0], [0.5, 0.8], [1, 1]]}
JSON
# Fonts: the one the editor ships with, whole and cut short.
font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
if [ -f "$font" ]; then
  cp "$font" "$out/font/dejavu"
  head -c 4096 "$font" >"$out/font/dejavu-head"
fi
# Bindings graphs: an input through a remap to a light, a sound probe, a
# formula, a toggle and a counter; and older routes that move into a graph.
cat >"$out/graph/remap" <<'JSON'
{"nodes": {"level": {"type": "input", "input": "level"},
  "map": {"type": "range", "inputs": {"outMin": 0, "outMax": 1000}, "links": {"value": {"node": "level", "port": "value"}}},
  "kick": {"type": "sound_probe", "inputs": {"sound": "music", "probe": "kick"}},
  "f": {"type": "formula", "inputs": {"expression": "x * 2 + bindings.level"}, "links": {"x": {"node": "kick", "port": "out"}}},
  "t": {"type": "toggle", "links": {"trigger": {"node": "go", "port": "value"}}},
  "go": {"type": "input", "input": "go"},
  "c": {"type": "counter", "links": {"up": {"node": "go", "port": "value"}}},
  "lamp": {"type": "property", "target": "/lights/key", "ports": ["intensity"], "links": {"intensity": {"node": "map", "port": "out"}}},
  "out": {"type": "input", "input": "out", "links": {"value": {"node": "f", "port": "out"}}}}}
JSON
cat >"$out/graph/older" <<'JSON'
{"dataBindings": [{"id": "dim", "source": {"kind": "expression", "ast": "bindings.level * 1000"}, "target": "/lights/key/intensity"}],
 "computed": [{"binding": "out", "expression": "bindings.level + 1"}]}
JSON
# The sound feed: begin music at 44.1 kHz in mono, append four samples,
# set the time with gain 1, end it and read a probe.
printf '\x00\x01\x02\x00\x00\x00\x00\x00\x00\x00\x00\x04\x00\x00\x00\x00\x3f\x00\x00\x80\xbf\x00\x00\x00\x3f\x00\x00\x80\x3f\x08\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xf0\x3f\x04\x0a' >"$out/audio/feed"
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
