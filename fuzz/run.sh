#!/usr/bin/env bash
# Runs fuzz targets one after the other, single-process, each for a fixed time.
#   fuzz/run.sh [<seconds>=240] [<target>...]   (targets: stored core manifest expr handle import bake procedural font graph audio)
# Corpora grow in build/h-fuzz/corpus/<target>; crashes land in build/h-fuzz/logs.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${ORBEL_FUZZ_BUILD:-$(dirname "$here")/build/h-fuzz}"
seconds="${1:-240}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(stored core manifest expr handle import bake)
for t in "${targets[@]}"; do
  [ -d "$build/seeds/$t" ] || { "$here/make_seeds.sh" "$build"; break; }
done
mkdir -p "$build/logs"
for t in "${targets[@]}"; do
  case "$t" in
    stored) bin=fuzz_stored_reader dict=zip max=4096 ;;
    core) bin=fuzz_core_reader dict=zip max=8192 ;;
    manifest) bin=fuzz_manifest dict=manifest max=20000 ;;
    expr) bin=fuzz_expr dict=expr max=1024 ;;
    handle) bin=fuzz_runtime_handle dict=handle max=4096 ;;
    import) bin=fuzz_import dict=gltf max=65536 ;;
    bake) bin=fuzz_bake dict=gltf max=16384 ;;
    procedural) bin=fuzz_procedural dict=procedural max=4096 ;;
    font) bin=fuzz_font dict=none max=800000 ;;
    graph) bin=fuzz_graph dict=graph max=8192 ;;
    audio) bin=fuzz_audio dict=none max=65536 ;;
    *) echo "unknown target $t" >&2; exit 2 ;;
  esac
  mkdir -p "$build/corpus/$t"
  log="$build/logs/$bin.log"
  echo "== $bin for ${seconds}s (log: $log)"
  rc=0
  # -jobs runs the fuzzer as one child that logs to fuzz-<n>.log in the working folder.
  (cd "$build/logs" && "$build/fuzz/$bin" -jobs=1 -workers=1 -max_total_time="$seconds" -max_len="$max" \
    ${dict:+$([ "$dict" = none ] || echo "-dict=$here/$dict.dict")} -print_final_stats=1 -artifact_prefix="$build/logs/$bin-" \
    "$build/corpus/$t" "$build/seeds/$t") >"$log" 2>&1 || rc=$?
  grep -E "^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)|^#[0-9]+ +DONE" "$log" || true
  echo "corpus files: $(ls "$build/corpus/$t" | wc -l)  exit: $rc"
done
