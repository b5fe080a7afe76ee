// Copies the IBM Plex Mono WOFF2 files (regular and bold) and their licence
// from the npm package into public/fonts so the build ships them.
import { copyFileSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const pkg = join(root, 'node_modules', '@fontsource', 'ibm-plex-mono');
const out = join(root, 'public', 'fonts');
mkdirSync(out, { recursive: true });
for (const w of ['400', '700']) {
  copyFileSync(join(pkg, 'files', `ibm-plex-mono-latin-${w}-normal.woff2`),
    join(out, `ibm-plex-mono-latin-${w}-normal.woff2`));
}
copyFileSync(join(pkg, 'LICENSE'), join(out, 'OFL.txt'));
