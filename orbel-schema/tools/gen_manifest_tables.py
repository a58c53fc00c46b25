#!/usr/bin/env python3
"""Derives the manifest decoder tables (C++) and the editor's types
(TypeScript) from the published JSON Schema, so every record is written
once, in the schema. The material node catalogue and the surface inputs
(`x-orbel-material-nodes`, `x-orbel-material-surface`) become a header of
constant rows that the runtime core reads, and constants of the editor's types.

    gen_manifest_tables.py SCHEMA --cpp OUT.cpp [--ts OUT.ts] [--materials OUT.h]

Standard library only.
"""
import argparse
import json
import os
import sys

REF_PREFIX = "#/$defs/"
ANNOTATIONS = {"default", "x-orbel-omit-default", "description", "title"}


class Gen:
    def __init__(self, schema):
        self.schema = schema
        self.defs = schema["$defs"]
        self.types = []          # list of dicts
        self.type_index = {}     # key -> index
        self.records = []        # (name, openness, fields)
        self.record_index = {}   # def name -> record index
        self.record_type = {}    # def name -> type index
        self.variants = []
        self.union_members = []
        self.enum_strings = []

    # -- type construction -------------------------------------------------
    def add_type(self, t):
        key = json.dumps(t, sort_keys=True)
        if key in self.type_index:
            return self.type_index[key]
        self.types.append(t)
        self.type_index[key] = len(self.types) - 1
        return len(self.types) - 1

    def record_for(self, name):
        if name in self.record_type:
            return self.record_type[name]
        d = self.defs[name]
        openness = d["x-orbel-record"]
        rec = len(self.records)
        self.records.append(None)
        self.record_index[name] = rec
        tid = self.add_type({"kind": "Record", "ref": rec, "label": "struct " + name})
        self.record_type[name] = tid
        required = set(d.get("required", []))
        fields = []
        for fname, fs in d.get("properties", {}).items():
            ftype = self.type_of(fs)
            default = fs.get("default")
            fields.append({
                "name": fname,
                "type": ftype,
                "default": None if "default" not in fs else json.dumps(default, separators=(",", ":")),
                "required": fname in required,
                "omit": bool(fs.get("x-orbel-omit-default", False)),
            })
        for r in required:
            if r not in d.get("properties", {}):
                raise SystemExit(f"{name}: required key {r} has no property")
        self.records[rec] = (name, openness, fields)
        return tid

    def type_of(self, s):
        if not isinstance(s, dict):
            raise SystemExit(f"schema node is not an object: {s!r}")
        keys = set(s) - ANNOTATIONS
        if "$ref" in s:
            name = s["$ref"][len(REF_PREFIX):]
            if not s["$ref"].startswith(REF_PREFIX) or name not in self.defs:
                raise SystemExit(f"unresolved $ref {s['$ref']}")
            if keys - {"$ref"}:
                raise SystemExit(f"$ref {name} beside other keys {sorted(keys)}")
            d = self.defs[name]
            if "x-orbel-record" in d:
                return self.record_for(name)
            return self.type_of(d)
        if s.get("x-orbel-unchecked"):
            if s.get("type") == "object":
                return self.add_type({"kind": "AnyObject", "label": "a map"})
            return self.add_type({"kind": "Any", "label": "any value"})
        if "oneOf" in s:
            tag = s.get("x-orbel-tag")
            if not tag:
                raise SystemExit("oneOf needs x-orbel-tag")
            variants = []
            for member in s["oneOf"]:
                vname = member["$ref"][len(REF_PREFIX):]
                vdef = self.defs[vname]
                const = vdef["properties"][tag]["const"]
                variants.append((const, vname))
            key = json.dumps({"tag": tag, "variants": variants})
            if key in self.type_index:
                return self.type_index[key]
            first = len(self.variants)
            self.variants.extend([None] * len(variants))
            for i, (const, vname) in enumerate(variants):
                self.record_for(vname)
                self.variants[first + i] = (const, self.record_index[vname])
            tid = self.add_type({"kind": "Tagged", "ref": first, "count": len(variants), "tagKey": tag,
                                 "label": "one of " + ", ".join(f"`{c}`" for c, _ in variants)})
            self.type_index[key] = tid
            return tid
        if "anyOf" in s:
            members = s["anyOf"]
            non_null = [m for m in members if m != {"type": "null"}]
            if len(non_null) == 1 and len(members) == 2:
                inner = self.type_of(non_null[0])
                return self.add_type({"kind": "Nullable", "ref": inner,
                                      "label": self.types[inner]["label"] + " or null"})
            ids = [self.type_of(m) for m in members]
            first = len(self.union_members)
            self.union_members.extend(ids)
            return self.add_type({"kind": "Union", "ref": first, "count": len(ids),
                                  "label": " or ".join(self.types[i]["label"] for i in ids)})
        t = s.get("type")
        if isinstance(t, list):
            others = [x for x in t if x != "null"]
            if "null" in t and len(others) == 1:
                inner_schema = dict(s)
                inner_schema["type"] = others[0]
                for k in ANNOTATIONS:
                    inner_schema.pop(k, None)
                inner = self.type_of(inner_schema)
                return self.add_type({"kind": "Nullable", "ref": inner,
                                      "label": self.types[inner]["label"] + " or null"})
            raise SystemExit(f"unsupported type list {t}")
        if "const" in s:
            c = s["const"]
            if isinstance(c, str):
                return self.string_enum([c])
            if isinstance(c, int) and not isinstance(c, bool):
                return self.add_type({"kind": "Integer", "hasConst": True, "constValue": c,
                                      "message": s.get("x-orbel-const-message"), "label": "an integer"})
            raise SystemExit(f"unsupported const {c!r}")
        if "enum" in s:
            return self.string_enum(s["enum"])
        if t == "string":
            fmt = {"slug": "Slug", "uuid": "Uuid", "minted-uid": "MintedUid", "pointer": "Pointer"}.get(
                s.get("x-orbel-id"), "None")
            label = {"Slug": "a slug id", "Uuid": "a UUID", "MintedUid": "a minted uid",
                     "Pointer": "a JSON pointer"}.get(fmt, "a string")
            return self.add_type({"kind": "String", "format": fmt, "label": label})
        if t == "boolean":
            return self.add_type({"kind": "Bool", "label": "a boolean"})
        if t == "null":
            return self.add_type({"kind": "Null", "label": "null"})
        if t in ("number", "integer"):
            out = {"kind": "Number" if t == "number" else "Integer"}
            if "minimum" in s:
                out["hasMin"] = True
                out["min"] = s["minimum"]
            if "maximum" in s:
                out["hasMax"] = True
                out["max"] = s["maximum"]
            if "x-orbel-range-message" in s:
                out["message"] = s["x-orbel-range-message"]
            if t == "number":
                out["label"] = "a number"
            else:
                lo, hi = s.get("minimum"), s.get("maximum")
                names = {255: "u8", 65535: "u16", 4294967295: "u32"}
                if lo == 0 and hi in names:
                    out["label"] = names[hi]
                elif lo == 0 and hi is None:
                    out["label"] = "u64"
                else:
                    out["label"] = "an integer"
            return self.add_type(out)
        if t == "array":
            items = s.get("items", {"x-orbel-unchecked": True})
            inner = self.type_of(items)
            lo, hi = s.get("minItems", -1), s.get("maxItems", -1)
            label = f"an array of length {lo}" if lo == hi and lo >= 0 else "a sequence"
            return self.add_type({"kind": "Array", "ref": inner, "minItems": lo, "maxItems": hi, "label": label})
        if t == "object":
            ap = s.get("additionalProperties")
            if isinstance(ap, dict):
                inner = self.type_of(ap)
                return self.add_type({"kind": "Map", "ref": inner, "label": "a map"})
            return self.add_type({"kind": "AnyObject", "label": "a map"})
        if not keys:
            return self.add_type({"kind": "Any", "label": "any value"})
        raise SystemExit(f"unsupported schema node {json.dumps(s)[:200]}")

    def string_enum(self, values):
        first = len(self.enum_strings)
        key = json.dumps({"enum": values})
        if key in self.type_index:
            return self.type_index[key]
        self.enum_strings.extend(values)
        tid = self.add_type({"kind": "String", "first": first, "count": len(values), "format": "None",
                             "label": "one of " + ", ".join(f"`{v}`" for v in values)})
        self.type_index[key] = tid
        return tid

    # -- output ------------------------------------------------------------
    def run(self):
        root_name = self.schema["$ref"][len(REF_PREFIX):]
        self.manifest_type = self.record_for(root_name)


def cstr(s):
    if s is None:
        return "nullptr"
    out = ['"']
    for ch in s.encode("utf-8"):
        c = chr(ch)
        if c == "\\":
            out.append("\\\\")
        elif c == '"':
            out.append('\\"')
        elif c == "?":
            out.append("\\?")
        elif 0x20 <= ch < 0x7F:
            out.append(c)
        else:
            out.append("\\%03o" % ch)
    out.append('"')
    return "".join(out)


def num(v):
    if v is None:
        return "0.0"
    return repr(float(v))


def write_cpp(g, path):
    lines = ["// Generated by orbel-schema/tools/gen_manifest_tables.py from schema/manifest.v1.json. Do not edit.",
             '#include "manifest_tables.h"', "", "namespace orbel::schema::detail {", ""]
    lines.append("const char* const kEnumStrings[] = {")
    for s in g.enum_strings or [""]:
        lines.append(f"    {cstr(s)},")
    lines.append("};")
    lines.append("")
    lines.append("const TypeDef kTypes[] = {")
    for t in g.types:
        lines.append("    {TypeKind::%s, %d, %d, %d, %d, %d, IdFormat::%s, %s, %s, %s, %s, %s, %dLL, %s, %s, %s}," % (
            t["kind"], t.get("ref", -1), t.get("count", 0), t.get("first", 0),
            t.get("minItems", -1), t.get("maxItems", -1), t.get("format", "None"),
            "true" if t.get("hasMin") else "false", "true" if t.get("hasMax") else "false",
            num(t.get("min")), num(t.get("max")),
            "true" if t.get("hasConst") else "false", t.get("constValue", 0),
            cstr(t.get("message")), cstr(t.get("tagKey")), cstr(t["label"])))
    lines.append("};")
    lines.append("")
    lines.append("const FieldDef kFields[] = {")
    first_field = []
    n = 0
    for name, openness, fields in g.records:
        first_field.append(n)
        for f in fields:
            lines.append("    {%s, %d, %s, %s, %s}," % (cstr(f["name"]), f["type"], cstr(f["default"]),
                                                      "true" if f["required"] else "false",
                                                      "true" if f["omit"] else "false"))
            n += 1
    if n == 0:
        lines.append('    {"", 0, nullptr, false, false},')
    lines.append("};")
    lines.append("")
    openness_names = {"closed": "Closed", "lenient": "Lenient", "root": "Root"}
    lines.append("const RecordDef kRecords[] = {")
    for i, (name, openness, fields) in enumerate(g.records):
        lines.append("    {%s, Openness::%s, %d, %d}," % (cstr(name), openness_names[openness], first_field[i], len(fields)))
    lines.append("};")
    lines.append("")
    lines.append("const VariantDef kVariants[] = {")
    for const, rec in g.variants or [("", 0)]:
        lines.append("    {%s, %d}," % (cstr(const), rec))
    lines.append("};")
    lines.append("")
    lines.append("const int kUnionMembers[] = {%s};" % ", ".join(str(i) for i in (g.union_members or [0])))
    lines.append(f"const int kTypeCount = {len(g.types)};")
    lines.append(f"const int kRecordCount = {len(g.records)};")
    lines.append(f"const int kManifestType = {g.manifest_type};")
    lines.append("")
    lines.append("}  // namespace orbel::schema::detail")
    write_if_changed(path, "\n".join(lines) + "\n")


# -- material node catalogue ---------------------------------------------------

MATERIAL_VALUE_KINDS = {"number", "flag", "color", "vec3", "choice", "picture", "gradient", "link"}
MATERIAL_OUTPUT_KINDS = ("texture", "transform", "projection")
MATERIAL_INPUT_KEYS = {"name", "label", "kind", "default", "choices", "accepts", "animation", "versionDefaults",
                       "minimum", "maximum"}


def check_material_catalogue(schema):
    """Refuses a catalogue the runtime could not read, so a slip fails the build."""
    nodes = schema.get("x-orbel-material-nodes")
    surface = schema.get("x-orbel-material-surface")
    if not isinstance(nodes, dict) or not nodes:
        raise SystemExit("x-orbel-material-nodes: missing or empty")
    if not isinstance(surface, dict):
        raise SystemExit("x-orbel-material-surface: missing")
    for t, n in nodes.items():
        where = f"x-orbel-material-nodes/{t}"
        if set(n) - {"label", "version", "output", "inputs"}:
            raise SystemExit(f"{where}: unknown keys {sorted(set(n) - {'label', 'version', 'output', 'inputs'})}")
        if not isinstance(n.get("version"), int) or n["version"] < 1:
            raise SystemExit(f"{where}: version must be a whole number from 1")
        if n.get("output") not in MATERIAL_OUTPUT_KINDS:
            raise SystemExit(f"{where}: output must be one of {MATERIAL_OUTPUT_KINDS}")
        names = set()
        for inp in n["inputs"]:
            iw = f"{where}/{inp.get('name')}"
            if set(inp) - MATERIAL_INPUT_KEYS:
                raise SystemExit(f"{iw}: unknown keys {sorted(set(inp) - MATERIAL_INPUT_KEYS)}")
            if inp["name"] in names:
                raise SystemExit(f"{iw}: named twice")
            names.add(inp["name"])
            kind = inp.get("kind")
            if kind not in MATERIAL_VALUE_KINDS:
                raise SystemExit(f"{iw}: kind {kind!r} is not one of {sorted(MATERIAL_VALUE_KINDS)}")
            accepts = inp.get("accepts", [])
            if any(a not in MATERIAL_OUTPUT_KINDS for a in accepts):
                raise SystemExit(f"{iw}: accepts names an unknown output kind")
            if kind == "link":
                if "default" in inp or not accepts:
                    raise SystemExit(f"{iw}: a link-only input has no default and accepts an output kind")
                continue
            if "default" not in inp:
                raise SystemExit(f"{iw}: needs a default")
            if kind == "choice":
                values = [c["value"] for c in inp.get("choices", [])]
                if inp["default"] not in values:
                    raise SystemExit(f"{iw}: default {inp['default']!r} is not one of its choices")
                for v in inp.get("versionDefaults", {}).values():
                    if v not in values:
                        raise SystemExit(f"{iw}: version default {v!r} is not one of its choices")
            elif "choices" in inp:
                raise SystemExit(f"{iw}: only a choice has choices")
            for version in inp.get("versionDefaults", {}):
                if not version.isdigit() or not 1 <= int(version) < n["version"]:
                    raise SystemExit(f"{iw}: versionDefaults keys are older versions of the node")
    channels = surface.get("channels", [])
    for inp in surface.get("inputs", []):
        if inp.get("kind") not in ("number", "color"):
            raise SystemExit(f"x-orbel-material-surface/{inp.get('name')}: kind must be number or color")
        if inp.get("channel") is not None and inp["channel"] not in channels:
            raise SystemExit(f"x-orbel-material-surface/{inp.get('name')}: unknown channel")
    if any(a not in MATERIAL_OUTPUT_KINDS for a in surface.get("accepts", [])):
        raise SystemExit("x-orbel-material-surface: accepts names an unknown output kind")


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def write_materials_h(schema, path):
    check_material_catalogue(schema)
    nodes = schema["x-orbel-material-nodes"]
    surface = schema["x-orbel-material-surface"]
    choices, inputs, node_rows = [], [], []
    for t, n in nodes.items():
        first_input = len(inputs)
        for inp in n["inputs"]:
            first_choice = len(choices)
            for c in inp.get("choices", []):
                choices.append("    {%s, %s}," % (cstr(c["value"]), cstr(c["label"])))
            default = compact(inp["default"]) if "default" in inp else None
            older = compact(inp["versionDefaults"]) if "versionDefaults" in inp else None
            inputs.append("    {%s, %s, %s, %s, %s, %d, %d, %s, %s, %s, %s, %s}," % (
                cstr(inp["name"]), cstr(inp["label"]), cstr(inp["kind"]), cstr(default),
                cstr(",".join(inp.get("accepts", []))), first_choice, len(inp.get("choices", [])),
                "true" if inp.get("animation") else "false", cstr(older),
                "true" if "minimum" in inp else "false", num(inp.get("minimum")),
                num(inp.get("maximum")) if "maximum" in inp else "0.0"))
            if "maximum" in inp and "minimum" not in inp:
                raise SystemExit(f"{t}/{inp['name']}: a maximum needs a minimum")
        node_rows.append("    {%s, %s, %d, %s, %d, %d}," % (
            cstr(t), cstr(n["label"]), n["version"], cstr(n["output"]), first_input, len(inputs) - first_input))
    surface_rows = ["    {%s, %s, %s, %s}," % (cstr(i["name"]), cstr(i["label"]), cstr(i["kind"]), cstr(i.get("channel")))
                    for i in surface["inputs"]]
    lines = [
        "// Generated by orbel-schema/tools/gen_manifest_tables.py from schema/manifest.v1.json",
        "// (x-orbel-material-nodes, x-orbel-material-surface). Do not edit.",
        "#pragma once",
        "",
        "namespace orbel::schema::generated {",
        "",
        "struct MaterialChoiceRow {",
        "  const char* value;",
        "  const char* label;",
        "};",
        "",
        "struct MaterialInputRow {",
        "  const char* name;",
        "  const char* label;",
        "  const char* kind;            // number, flag, color, vec3, choice, picture, gradient, link",
        "  const char* defaultJson;     // nullptr for a link-only input",
        "  const char* accepts;         // output kinds a link may bring, comma separated; \"\": no link",
        "  int firstChoice;",
        "  int choiceCount;",
        "  bool animation;              // drives a flipbook, not the shading",
        "  const char* versionDefaultsJson;  // {\"<older version>\": default} or nullptr",
        "  bool hasRange;",
        "  double minimum;",
        "  double maximum;",
        "};",
        "",
        "struct MaterialNodeRow {",
        "  const char* type;",
        "  const char* label;",
        "  int version;",
        "  const char* output;          // texture, transform, projection",
        "  int firstInput;",
        "  int inputCount;",
        "};",
        "",
        "struct MaterialSurfaceRow {",
        "  const char* name;",
        "  const char* label;",
        "  const char* kind;            // number or color",
        "  const char* channel;         // nullptr: always on",
        "};",
        "",
        "inline constexpr MaterialChoiceRow kMaterialChoices[] = {",
        *(choices or ['    {"", ""},']),
        "};",
        "inline constexpr MaterialInputRow kMaterialInputs[] = {",
        *inputs,
        "};",
        "inline constexpr MaterialNodeRow kMaterialNodes[] = {",
        *node_rows,
        "};",
        "inline constexpr MaterialSurfaceRow kMaterialSurface[] = {",
        *surface_rows,
        "};",
        "inline constexpr const char* kMaterialChannels[] = {%s};" % ", ".join(cstr(c) for c in surface["channels"]),
        "inline constexpr const char* kMaterialSurfaceAccepts = %s;" % cstr(",".join(surface.get("accepts", []))),
        "",
        "}  // namespace orbel::schema::generated",
    ]
    write_if_changed(path, "\n".join(lines) + "\n")


def ts_type(g, tid, seen_records):
    t = g.types[tid]
    k = t["kind"]
    if k == "Any":
        return "unknown"
    if k == "AnyObject":
        return "Record<string, unknown>"
    if k == "Null":
        return "null"
    if k == "Bool":
        return "boolean"
    if k in ("Number", "Integer"):
        return "number"
    if k == "String":
        if t.get("count", 0):
            vals = g.enum_strings[t["first"]:t["first"] + t["count"]]
            return " | ".join(json.dumps(v) for v in vals)
        return "string"
    if k == "Array":
        inner = ts_type(g, t["ref"], seen_records)
        lo, hi = t.get("minItems", -1), t.get("maxItems", -1)
        if lo == hi and 0 < lo <= 4:
            return "[" + ", ".join([inner] * lo) + "]"
        return f"Array<{inner}>"
    if k == "Map":
        return f"Record<string, {ts_type(g, t['ref'], seen_records)}>"
    if k == "Record":
        return g.records[t["ref"]][0]
    if k == "Nullable":
        return f"{ts_type(g, t['ref'], seen_records)} | null"
    if k == "Union":
        return " | ".join(ts_type(g, m, seen_records) for m in g.union_members[t["ref"]:t["ref"] + t["count"]])
    if k == "Tagged":
        return " | ".join(g.records[rec][0] for _, rec in g.variants[t["ref"]:t["ref"] + t["count"]])
    raise SystemExit(f"no TypeScript form for {k}")


def write_ts(g, path):
    out = ["// Generated by orbel-schema/tools/gen_manifest_tables.py from the manifest schema. Do not edit.",
           f"export const FORMAT_VERSION = {json.dumps(g.schema['x-orbel-format-version'])};",
           f"export const STRUCTURAL_VERSION = {g.schema['x-orbel-structural-version']};", ""]
    for name, openness, fields in g.records:
        out.append(f"/** {openness} record */")
        out.append(f"export interface {name} {{")
        for f in fields:
            optional = "" if f["required"] else "?"
            key = f["name"] if f["name"].isidentifier() else json.dumps(f["name"])
            out.append(f"  {key}{optional}: {ts_type(g, f['type'], set())};")
        if openness == "root":
            out.append("  /** Keys this version does not know are kept through a round trip. */")
            out.append("  [unknownKey: string]: unknown;")
        out.append("}")
        out.append("")
    if "x-orbel-material-nodes" in g.schema:
        out.append("/** The material node catalogue, as the schema publishes it. */")
        out.append("export const MATERIAL_NODES = " + json.dumps(g.schema["x-orbel-material-nodes"], ensure_ascii=False)
                   + " as const;")
        out.append("/** The material's own inputs that links may feed, and its channels. */")
        out.append("export const MATERIAL_SURFACE = " + json.dumps(g.schema["x-orbel-material-surface"], ensure_ascii=False)
                   + " as const;")
        out.append("")
    write_if_changed(path, "\n".join(out))


def write_if_changed(path, text):
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("schema")
    ap.add_argument("--cpp", required=True)
    ap.add_argument("--ts")
    ap.add_argument("--materials")
    args = ap.parse_args()
    with open(args.schema, encoding="utf-8") as f:
        schema = json.load(f)
    g = Gen(schema)
    g.run()
    write_cpp(g, args.cpp)
    if args.ts:
        write_ts(g, args.ts)
    if args.materials:
        write_materials_h(schema, args.materials)


if __name__ == "__main__":
    main()
