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
