import { defineConfig } from 'vitest/config';

export default defineConfig({
  // The desktop shell serves the bundle from its own origin, so paths stay absolute.
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    rollupOptions: {
      // The viewport probe shows the viewport alone, for its browser tests.
      input: { main: 'index.html', viewportProbe: 'viewport-probe.html' },
    },
  },
  test: {
    include: ['src/**/*.test.{ts,tsx}'],
    environment: 'node',
  },
});
