// Shared by the Node benchmark scripts: CPU time, and the median figures of a
// native Google Benchmark binary read from its JSON output file.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export function cpuSeconds() {
  const u = process.cpuUsage();
  return (u.user + u.system) / 1e6;
}

// Median CPU microseconds of the named benchmarks of `bin`, from five
// repetitions; `fail(message)` is called when the binary is missing or fails.
export function nativeMedians(bin, names, sampleSeconds, fail) {
  if (!fs.existsSync(bin)) fail(`no native benchmark at ${bin} (build it, or set ORBEL_BENCH_DIR)`);
  // The binary's own console shows its ratio lines; the figures come from its JSON file.
  const out = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'orbel-bench-')), 'native.json');
  const run = spawnSync(
    bin,
    [
      `--benchmark_filter=^(${names.join('|')})$`,
      `--benchmark_out=${out}`,
      '--benchmark_out_format=json',
      `--benchmark_min_time=${sampleSeconds}`,
      '--benchmark_repetitions=5',
      '--benchmark_report_aggregates_only=true',
    ],
    { encoding: 'utf8', maxBuffer: 16 << 20 },
  );
  if (run.status !== 0) fail(`${bin} failed: ${run.stderr}`);
  const doc = JSON.parse(fs.readFileSync(out, 'utf8'));
  fs.rmSync(path.dirname(out), { recursive: true, force: true });
  const median = (name) => {
    const row = doc.benchmarks.find((b) => b.run_name === name && b.aggregate_name === 'median');
    if (!row) fail(`${name} missing from the native run`);
    const scale = { ns: 1e-3, us: 1, ms: 1e3, s: 1e6 }[row.time_unit];
    return row.cpu_time * scale;
  };
  return Object.fromEntries(names.map((n) => [n, median(n)]));
}
