import { defineConfig } from 'vite';
import { resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

// One HTML page per window; the shared modules become chunks of their own.
const pages = ['index', 'logentry', 'logentry-compact', 'logedit', 'settings', 'qsotimer', 'qsostats', 'spcdetails', 'recover', 'recoversession', 'sprint-history', 'sprint-submit', 'events', 'event-preferences', 'notes', 'progress', 'vaunt', 'awards', 'teams', 'radiosetup', 'config-details', 'accessibility', 'userguide', 'whatsnew', 'member-search', 'skimmer', 'jum'];

export default defineConfig({
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    rollupOptions: {
      input: Object.fromEntries(pages.map((p) => [p, resolve(here, `${p}.html`)])),
      output: {
        advancedChunks: {
          groups: [
            { name: 'shared', test: /src[\\/]shared[\\/]/ },
            { name: 'window-manager', test: /src[\\/]window-manager\.ts/ },
            { name: 'child-window', test: /src[\\/]child-window\.ts/ },
            { name: 'logentry-launcher', test: /src[\\/]logentry-launcher\.ts/ },
            { name: 'audio', test: /src[\\/]audio\.ts/ },
          ],
        },
      },
    },
  },
  server: { proxy: { '/api': { target: 'http://127.0.0.1:8080', ws: true } } },
});
