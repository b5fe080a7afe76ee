// Starts the program under test (VELT_BINARY) with a temporary data folder,
// and a headless Chromium. Pages sign in only through the address the program
// gives (target.address(path) adds the run's token, as the program's own
// windows have it); the API helper sends the token as X-Velt-Token.
import { spawn, spawnSync } from 'node:child_process';
import { createServer } from 'node:net';
import { appendFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { createInterface } from 'node:readline';

const here = dirname(fileURLToPath(import.meta.url));
export const root = join(here, '..', '..');
const require = createRequire(join(root, 'frontend', 'package.json'));
const { chromium } = require('playwright-core');

const tokens = new Map();  // program address -> its token
// The callsign services and the award rosters ask a closed port on this machine unless the run names others.
const offline = {
  VELTLOGGER_QRZ_URL: 'https://127.0.0.1:9', VELTLOGGER_CALLOOK_URL: 'https://127.0.0.1:9',
  VELTLOGGER_SKED_URL: 'https://127.0.0.1:9', VELTLOGGER_AWARD_ROSTER_URL: 'https://127.0.0.1:9/',
};

async function startBinary(bin, { firstRun = false, home = '', browser = 'none', args = [], reminders = false, env = {}, port = 0, printedAddress = false } = {}) {
  // home: reuse a folder from an earlier run (it is then left in place on close);
  // port: the port of an earlier run (the same address, as after a restart), else a random one;
  // browser: the command the program starts for its windows; args: more options of the run;
  // reminders: the main window shows its start-up event reminders (off, so they block no test);
  // env: more environment of the run (stand-in addresses, PATH with stand-in desktop tools first);
  // printedAddress: the target's printed() gives the address the program prints for a person to
  // open ("Please open … manually.", standard error, which still reaches the test's own)
  const data = home || mkdtempSync(join(tmpdir(), 'velt-browser-'));
  quietReminders(firstRun ? join(data, 'veltlogger-data') : data, reminders, !firstRun);
  if (!port) port = 20000 + Math.floor(Math.random() * 20000);
  const proc = spawn(bin, ['--browser', browser, '--e2e', '--port', String(port), ...args], {
    env: { ...offline, ...process.env, ...(firstRun ? {} : { VELTLOGGER_DATA_DIR: data }), HOME: data, ...env },
    stdio: ['pipe', 'pipe', printedAddress ? 'pipe' : 'inherit'],
  });
  let printed = null;
  if (printedAddress) {
    printed = new Promise((resolve) => {
      let err = '';
      proc.stderr.on('data', (d) => {
        process.stderr.write(d);
        if (err === null) return;
        err += d;
        const m = /Please open (\S+) manually\./.exec(err);
        if (m) { err = null; resolve(m[1]); }
      });
    });
  }
  // A program that never reports its address is ended with its folder, so a failed start leaves
  // nothing running; the wait is long enough for a start on a busy machine.
  const started = new Promise((resolve, reject) => {
    let out = '';
    const t = setTimeout(() => reject(new Error('program did not report its address')), 60000);
    proc.stdout.on('data', (d) => {
      out += d;
      const m = /VELTLOGGER_URL=(\S+)\nVELTLOGGER_TOKEN=([0-9a-f]{64})\n/.exec(out);
      if (m) { clearTimeout(t); resolve([m[1].replace(/\/$/, ''), m[2]]); }
    });
    proc.on('exit', (c) => reject(new Error(`program exited with ${c}`)));
  });
  let url, token;
  try {
    [url, token] = await started;
  } catch (e) {
    if (proc.exitCode === null && proc.signalCode === null) {
      proc.kill('SIGKILL');
      await new Promise((r) => { proc.once('exit', r); setTimeout(r, 5000); });
    }
    if (!home) rmSync(data, { recursive: true, force: true });
    throw e;
  }
  tokens.set(url, token);
  return {
    url, token, kind: 'binary', data, proc,
    /** With printedAddress: the address the program printed for a person to open. */
    printed: () => printed ?? Promise.reject(new Error('started without printedAddress')),
    /** The address of a page with the token, as the program opens its windows. */
    address: (path) => `${url}${path}${path.includes('?') ? '&' : '?'}token=${token}`,
    close: async () => {
      if (proc.exitCode === null && proc.signalCode === null) {
        proc.kill('SIGTERM');
        await new Promise((r) => { proc.once('exit', r); setTimeout(r, 8000); });
      }
      if (!home) rmSync(data, { recursive: true, force: true });
    },
  };
}

/**
 * Switches the main window's start-up event reminders off in the settings of a data folder:
 * a new folder gets a settings file saying only that; an existing file keeps the rest.
 * A first run without settings has none to change (its setup dialog comes first).
 */
function quietReminders(folder, reminders, create) {
  const file = join(folder, 'veltlogger-settings.json');
  if (!existsSync(create ? folder : file)) return;
  let settings = {};
  if (existsSync(file)) {
    try { settings = JSON.parse(readFileSync(file, 'utf8')); } catch { return; }
  }
  if (settings.eventRemindersEnabled === reminders) return;
  writeFileSync(file, JSON.stringify({ ...settings, eventRemindersEnabled: reminders }, null, 2));
}

/**
 * Starts the program; with firstRun it finds no data folder (HOME is an empty temporary folder).
 * With browser (a Chromium-named command) the program starts it for every window it opens.
 */
export async function startTarget(opts = {}) {
  const bin = process.env.VELT_BINARY;
  if (!bin || !existsSync(bin)) throw new Error(`VELT_BINARY does not name the built program: ${bin}`);
  return startBinary(bin, opts);
}

/** Headless Chromium; with popupBlocking its pop-up blocker is on, as in a member's own browser. */
export async function launchBrowser({ popupBlocking = false } = {}) {
  const args = ['--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true, args,
    ...(popupBlocking ? { ignoreDefaultArgs: ['--disable-popup-blocking'] } : {}),
  });
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async (...a) => {
    const c = await newContext(...a);
    // A wait gives a minute by default: on two cores the browser tests share them with Chromium
    // and the sanitizer build of the program, four files at once.
    c.setDefaultTimeout(60000);
    c.on('page', pollEvery100ms);
    return c;
  };
  return browser;
}

/**
 * waitForFunction checks its function every 100 ms instead of on every frame: a page waiting on
 * frames keeps a quarter of a core busy, which on a small machine running several test files at
 * once takes the time from the program and the pages being waited on.
 */
function pollEvery100ms(page) {
  const frame = Object.getPrototypeOf(page.mainFrame());
  if (frame.waitForFunction.every100ms) return;
  const wait = frame.waitForFunction;
  frame.waitForFunction = function (fn, arg, options) { return wait.call(this, fn, arg, { polling: 100, ...options }); };
  frame.waitForFunction.every100ms = true;
}

export async function api(base, method, path, body) {
  const headers = { 'X-Velt-Token': tokens.get(base) ?? '', ...(body ? { 'Content-Type': 'application/json' } : {}) };
  const r = await fetch(base + '/api' + path, { method, headers, body: body ? JSON.stringify(body) : undefined });
  const t = await r.text();
  return t ? JSON.parse(t) : undefined;
}

/**
 * Leaves the program no way to write its crash-recovery journal, as a full disk does: a file
 * takes the name of the sessions folder (moved aside), so no record and no new session can be
 * written. Resolves with a function that puts the folder back.
 */
export async function breakJournal(base) {
  const { path } = await api(base, 'GET', '/journal/sessions/stats');
  mkdirSync(path, { recursive: true });
  renameSync(path, path + '.away');
  writeFileSync(path, '');
  return () => { rmSync(path, { force: true }); renameSync(path + '.away', path); };
}

/** Writes an ADIF log of n CW QSOs with distinct calls and returns its path. */
export function writeAdif(path, n, { startYear = 2020 } = {}) {
  const bands = [['20m', '14.025000'], ['40m', '7.030000'], ['80m', '3.550000'], ['15m', '21.040000']];
  const f = (k, v) => `<${k}:${v.length}>${v}`;
  const parts = ['Generated test log\n<ADIF_VER:5>3.1.4\n<EOH>\n'];
  const t0 = Date.UTC(startYear, 0, 1);
  for (let i = 0; i < n; i++) {
    const d = new Date(t0 + i * 60000);
    const date = d.toISOString().slice(0, 10).replace(/-/g, '');
    const time = d.toISOString().slice(11, 19).replace(/:/g, '');
    const [band, freq] = bands[i % bands.length];
    const call = `K${i % 10}${String.fromCharCode(65 + (i >> 10) % 26)}${String.fromCharCode(65 + (i >> 5) % 26)}${String.fromCharCode(65 + i % 26)}${i % 7 === 0 ? '/P' : ''}`;
    parts.push(f('QSO_DATE', date), f('TIME_ON', time), f('CALL', call), f('BAND', band), f('FREQ', freq), f('MODE', 'CW'),
      f('RST_SENT', '599'), f('RST_RCVD', String(559 + (i % 5) * 10)), f('NAME', `Op ${i}`), f('STATE', ['MA', 'TX', 'CA', 'ON'][i % 4]), '<EOR>\n');
  }
  writeFileSync(path, parts.join(''));
  return path;
}

/**
 * A stand-in for the browser command: it notes the address of every window the
 * program asks for and ends at once, as Chromium does when it hands a new
 * window to the browser already running. opened() lists the addresses so far.
 */
export function standInBrowser(dir) {
  const notes = join(dir, 'opened-windows.txt');
  const path = join(dir, 'chromium-standin');
  const stays = join(dir, 'stand-in-stays');
  const pids = join(dir, 'stand-in-pids.txt');
  writeFileSync(notes, '');
  writeFileSync(pids, '');
  // It answers the program's check for a Chromium-family browser as Chromium does. While
  // stayOpen(true) holds, a launched stand-in lives on (as Chromium does while its window is
  // open) until closeStaying() ends it.
  writeFileSync(path, `#!/bin/sh\n[ "$1" = --version ] && { echo 'Chromium 120.0 stand-in'; exit 0; }\nfor a; do case "$a" in --app=*) printf '%s\\n' "\${a#--app=}" >> '${notes}';; esac; done\n[ -e '${stays}' ] && { echo $$ >> '${pids}'; exec tail -f /dev/null; }\nexit 0\n`, { mode: 0o755 });
  return {
    path,
    opened: () => readFileSync(notes, 'utf8').split('\n').filter(Boolean),
    stayOpen: (on) => (on ? writeFileSync(stays, '') : rmSync(stays, { force: true })),
    closeStaying: () => {
      for (const pid of readFileSync(pids, 'utf8').split('\n').filter(Boolean)) {
        try { process.kill(Number(pid)); } catch { /* already gone */ }
      }
      writeFileSync(pids, '');
    },
  };
}

/**
 * Notes every text the element with the id shows from now on, so a text shown only for a moment
 * (a dialog that closes itself) is seen on a busy machine too; returns a wait for one text.
 */
export async function watchText(page, id) {
  await page.evaluate((id) => {
    const el = document.getElementById(id);
    const seen = (window.__seenTexts ??= {});
    seen[id] = [el.textContent];
    new MutationObserver(() => seen[id].push(el.textContent)).observe(el, { childList: true, characterData: true, subtree: true });
  }, id);
  return (text) => page.waitForFunction(([id, t]) => window.__seenTexts[id].includes(t), [id, text]);
}

/**
 * Opens a page of a unique window type in ctx and resolves once the program
 * accepted it; while the program still holds one closed a moment ago, the page
 * is opened again. prepare(page) runs (and is awaited) on every page before it loads.
 */
export async function openUnique(ctx, url, prepare = () => {}) {
  for (let i = 0; i < 50; i++) {
    const page = await ctx.newPage();
    await prepare(page);
    const answer = new Promise((resolve, reject) => {
      const t = setTimeout(() => reject(new Error(`${url}: the window did not register within 60 s`)), 60000);
      page.on('websocket', (ws) => ws.on('framereceived', (f) => {
        const m = String(f.payload);
        if (m.includes('"server-boot"')) { clearTimeout(t); resolve(true); } else if (m.includes('"duplicate-window"')) { clearTimeout(t); resolve(false); }
      }));
    });
    answer.catch(() => {});  // a rejection while the page still loads is seen by the await below
    await page.goto(url);
    if (await answer) return page;
    await page.close();
    await new Promise((r) => setTimeout(r, 200));
  }
  throw new Error(`${url}: the window was refused as a duplicate`);
}

/**
 * Stand-ins for the desktop's file-dialog tools (zenity, qarma, kdialog) in dir. A dialog answers
 * the next path queued with answer() ("CANCEL" cancels it) and notes its arguments; with nothing
 * queued it fails as on a machine without a display, and the portal cannot be reached either, so
 * the windows fall back to their in-app file browser. Start the program with env.
 */
export function standInDialogs(dir) {
  const queue = join(dir, 'dialog-answers');
  const calls = join(dir, 'dialog-calls');
  writeFileSync(queue, '');
  writeFileSync(calls, '');
  const script = `#!/bin/sh
printf '%s\\n' "$*" >> '${calls}'
first=$(head -n 1 '${queue}')
[ -z "$first" ] && { echo 'cannot open display' >&2; exit 2; }
tail -n +2 '${queue}' > '${queue}.rest' && mv '${queue}.rest' '${queue}'
[ "$first" = CANCEL ] && exit 1
printf '%s\\n' "$first"
`;
  for (const tool of ['zenity', 'qarma', 'kdialog']) writeFileSync(join(dir, tool), script, { mode: 0o755 });
  return {
    env: { PATH: `${dir}:${process.env.PATH}`, XDG_CURRENT_DESKTOP: 'GNOME', DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(dir, 'no-bus')}` },
    answer: (path) => appendFileSync(queue, `${path}\n`),
    calls: () => readFileSync(calls, 'utf8').split('\n').filter(Boolean),
  };
}

export const hasRigctld = spawnSync('sh', ['-c', 'command -v rigctld']).status === 0;

/** A free port on 127.0.0.1. */
function freePort() {
  return new Promise((resolve) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => resolve(p)); });
  });
}

/**
 * Debian's rigctld with Hamlib's dummy rig on a free port of 127.0.0.1, once it listens: { proc, port }.
 * At its trace level rigctld says "listening on port N" when it accepts connections, and ends
 * when the port was taken meanwhile (then another port is tried).
 */
export async function startRigctld() {
  for (let attempt = 0; attempt < 5; attempt++) {
    const port = await freePort();
    const proc = spawn('rigctld', ['-m', '1', '-T', '127.0.0.1', '-t', String(port), '-vvvvv'], { stdio: ['ignore', 'ignore', 'pipe'] });
    const listening = await new Promise((resolve) => {
      const lines = createInterface({ input: proc.stderr });
      lines.on('line', (l) => { if (l.includes(`listening on port ${port}`)) resolve(true); });
      proc.once('exit', () => resolve(false));
    });
    if (listening) return { proc, port };
  }
  throw new Error('rigctld did not start');
}

/** The RBN stand-in: events read from its stdout, commands written to its stdin. */
export function startRBN() {
  const proc = spawn('python3', [join(root, 'tests', 'rbn', 'replay_server.py')], { stdio: ['pipe', 'pipe', 'inherit'] });
  const events = [];
  const waiters = [];
  createInterface({ input: proc.stdout }).on('line', (l) => {
    let e;
    try { e = JSON.parse(l); } catch { return; }
    events.push(e);
    for (const w of [...waiters]) if (w.match(e)) { waiters.splice(waiters.indexOf(w), 1); w.resolve(e); }
  });
  // wait(name, from): the first such event at or after the mark from (mark() is the count so far).
  const wait = (name, from = 0) => {
    const seen = events.slice(from).find((e) => e.event === name);
    if (seen) return Promise.resolve(seen);
    return new Promise((resolve) => waiters.push({ match: (e) => e.event === name, resolve }));
  };
  return { proc, wait, mark: () => events.length, send: (line) => proc.stdin.write(`send ${line}\n`), stop: () => proc.kill() };
}
