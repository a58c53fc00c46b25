#!/usr/bin/env python3
"""Writes manifest seeds for fuzz_manifest from the published manifest schema.

Each seed fills every record kind the schema has: seed N takes variant N of
every oneOf/anyOf (wrapping around), so together the seeds reach each tagged
variant once. Also writes a dictionary of every key and enum word.

usage: gen_manifest_seeds.py <schema.json> <out-dir> [<dict-out>]
"""
import json
import os
import sys

UUID = "0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d1a42"


def main():
    schema_path, out_dir = sys.argv[1], sys.argv[2]
    schema = json.load(open(schema_path))
    defs = schema["$defs"]
    os.makedirs(out_dir, exist_ok=True)

    def resolve(node):
        while "$ref" in node:
            node = defs[node["$ref"].rsplit("/", 1)[1]]
        return node

    def instance(node, pick, depth):
        name = node.get("$ref", "").rsplit("/", 1)[-1]
        node = resolve(node)
        ident = node.get("x-orbel-id")
        if ident in ("uuid", "minted-uid"):
            return UUID
        if ident == "slug":
            return "main"
        if ident == "pointer":
            return "/nodes/0"
        if "const" in node:
            return node["const"]
        if "enum" in node:
            return node["enum"][pick % len(node["enum"])]
        for key in ("oneOf", "anyOf"):
            if key in node:
                options = [o for o in node[key] if o.get("type") != "null"] or node[key]
                return instance(options[pick % len(options)], pick, depth)
        kind = node.get("type")
        if isinstance(kind, list):
            kind = [k for k in kind if k != "null"][0]
        if kind == "object" or "properties" in node:
            if depth > 12:
                return {}
            out = {}
            for key, prop in node.get("properties", {}).items():
                if key == "$schema":
                    continue
                out[key] = instance(prop, pick, depth + 1)
            return out
        if kind == "array":
            items = node.get("items", {"type": "number"})
            count = node.get("minItems", 1)
            if depth > 12:
                return [] if count == 0 else [instance(items, pick, depth + 1) for _ in range(count)]
            return [instance(items, pick, depth + 1) for _ in range(count)]
        if kind == "integer":
            return node.get("minimum", 0)
        if kind == "number":
            return node.get("minimum", 0.5)
        if kind == "boolean":
            return bool(pick % 2)
        if kind == "string":
            return "a"
        return None

    root = defs["Manifest"]
    seeds = 0
    for pick in range(4):
        full = instance(root, pick, 0)
        full["manifestVersion"] = 7
        full["orbelRuntimeVersion"] = "0.72.0"
        with open(os.path.join(out_dir, "schema-full-%d.json" % pick), "w") as f:
            json.dump(full, f, indent=1)
        seeds += 1
        # One root list at a time too: a small file the mutator can work on.
        for key, value in full.items():
            if key in ("manifestVersion", "orbelRuntimeVersion", "scene") or not value:
                continue
            small = {"manifestVersion": 7, "orbelRuntimeVersion": "0.72.0", "scene": {}, key: value}
            with open(os.path.join(out_dir, "schema-%s-%d.json" % (key, pick)), "w") as f:
                json.dump(small, f)
            seeds += 1

    # Older shapes the reader migrates, and the stamp cases it refuses or warns on.
    state = {"id": "idle", "uuid": UUID, "name": "idle", "captureMeta": {}}
    legacy = {
        "old-scene-graph": {"scene": {"states": [state, dict(state, id="run")], "transitions": [],
                                      "initialStateId": "run"}},
        "retired-outputs": {"outputs": [1, 2], "cameras": [{"id": "cam"}, {"id": "cam2", "rotationOrder": "yxz"}]},
        "old-format": {"manifestVersion": 6},
        "newer-format": {"orbelRuntimeVersion": "0.99.0", "scene": {"bogus": 1}},
        "newer-ok": {"orbelRuntimeVersion": "1.0.0"},
        "fields-remap": {"orbelRuntimeVersion": "0.60.0",
                         "fields": [{"id": "f", "remap": {"strength": 2, "multiplier": 0.5}}]},
        "unknown-root": {"timeline": {"future": True}, "lights": [{"id": "key", "intensty": 5}]},
    }
    for name, patch in legacy.items():
        doc = {"manifestVersion": 7, "orbelRuntimeVersion": "0.72.0", "scene": {}}
        doc.update(patch)
        with open(os.path.join(out_dir, "legacy-%s.json" % name), "w") as f:
            json.dump(doc, f, indent=1)
        seeds += 1

    if len(sys.argv) > 3:
        words = set()

        def collect(node):
            if isinstance(node, dict):
                for key, value in node.items():
                    if key == "properties":
                        words.update(value.keys())
                    if key in ("enum",):
                        words.update(v for v in value if isinstance(v, str))
                    if key == "const" and isinstance(value, str):
                        words.add(value)
                    collect(value)
            elif isinstance(node, list):
                for value in node:
                    collect(value)

        collect(defs)
        with open(sys.argv[3], "w") as f:
            f.write("# Keys and enum words of the manifest schema (written by gen_manifest_seeds.py).\n")
            for word in sorted(words):
                f.write('"\\"%s\\""\n' % word.replace("\\", "\\\\").replace('"', '\\"'))
    print("%d manifest seeds in %s" % (seeds, out_dir))


if __name__ == "__main__":
    main()
