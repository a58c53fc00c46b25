import { defineConfig } from 'vitest/config';

export default defineConfig({
  // The desktop shell serves the bundle from its own origin, so paths stay absolute.
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
  },
  test: {
    include: ['src/**/*.test.{ts,tsx}'],
    environment: 'node',
  },
});
