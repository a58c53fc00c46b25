import { defineConfig } from 'vitest/config';

// Benchmarks of the editor's own pipelines, run by `make bench` (bench/editor_open.mjs), never by `make test`.
export default defineConfig({
  test: {
    include: ['bench/**/*.bench.ts'],
    environment: 'node',
    testTimeout: 600000,
  },
});
