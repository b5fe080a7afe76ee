// Starts the program under test (VELT_BINARY) with a temporary data folder,
// and a headless Chromium.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const here = dirname(fileURLToPath(import.meta.url));
export const root = join(here, '..', '..');
const require = createRequire(join(root, 'frontend', 'package.json'));
const { chromium } = require('playwright-core');

async function startBinary(bin) {
  const data = mkdtempSync(join(tmpdir(), 'velt-browser-'));
  const port = 20000 + Math.floor(Math.random() * 20000);
  const proc = spawn(bin, ['--browser', 'none', '--e2e', '--port', String(port)], {
    env: { ...process.env, VELTLOGGER_DATA_DIR: data, HOME: data }, stdio: ['pipe', 'pipe', 'inherit'],
  });
  const url = await new Promise((resolve, reject) => {
    let out = '';
    const t = setTimeout(() => reject(new Error('program did not report its address')), 20000);
    proc.stdout.on('data', (d) => {
      out += d;
      const m = /VELTLOGGER_URL=(\S+)/.exec(out);
      if (m) { clearTimeout(t); resolve(m[1].replace(/\/$/, '')); }
    });
    proc.on('exit', (c) => reject(new Error(`program exited with ${c}`)));
  });
  return {
    url, kind: 'binary',
    close: async () => {
      proc.kill('SIGTERM');
      await new Promise((r) => { proc.once('exit', r); setTimeout(r, 8000); });
      rmSync(data, { recursive: true, force: true });
    },
  };
}

export async function startTarget() {
  const bin = process.env.VELT_BINARY;
  if (!bin || !existsSync(bin)) throw new Error(`VELT_BINARY does not name the built program: ${bin}`);
  return startBinary(bin);
}

export async function launchBrowser() {
  const args = ['--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true, args });
}

export async function api(base, method, path, body) {
  const r = await fetch(base + '/api' + path, { method, headers: body ? { 'Content-Type': 'application/json' } : {}, body: body ? JSON.stringify(body) : undefined });
  const t = await r.text();
  return t ? JSON.parse(t) : undefined;
}
