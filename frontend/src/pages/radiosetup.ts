// The radio setup window: the stored radio configurations, connect and disconnect, a manual QSY and
// the CAT protocol log. It keeps no radio state of its own: the configurations live behind
// /api/radio/configs and the status and log entries arrive over the websocket.
import { $, el, api, clear, errorText, initPage, messageBox, promptFields } from '../shared';
import { ChildWindow } from '../child-window';
import { freqDisplay, logDetail, logLine, parseQsy, pollWarning, type LogEntry } from './radiosetup-rules';

const page = initPage('radiosetup');
const ws = page.ws;

interface Model {
  Name: string; Manufacturer: string; Protocol: string; DefaultBaud: number; BaudRates: number[] | null;
  CIVAddr: number; Parity: string; StopBits: string; BaudNote: string; CIVNote: string; DTRRTSNote: string; Notes: string;
}
interface RadioConfig {
  id: string; name: string; transportType?: string; model?: string; port?: string; baud?: number; civAddr?: string;
  dtr?: boolean; rts?: boolean; parity?: string; stopBits?: string; tcpHost?: string; tcpPort?: number; vfo?: string;
  flexDiscover?: boolean; flexSlice?: string; flexLastIP?: string; pollMs?: number; autoConnect?: boolean;
}
interface Status { connected: boolean; model?: string; freqHz: number; band?: string; lastError?: string }

const TITLE = 'Radio Setup';
const NEW_OPTION = '__new__';
const CUSTOM_PORT = '__custom__';
const CONNECT_LIMIT_MS = 8000;
const TRANSPORTS: [string, string][] = [
  ['serial', 'Serial (Direct)'], ['k4tcp', 'Elecraft K4 (Network)'], ['rigctld', 'Hamlib rigctld (Network)'],
  ['flrig', 'flrig (Network)'], ['flex', 'FlexRadio (Network)'],
];
const LOCK_TIP = 'Radio connection settings are locked while connected. Click Disconnect to change them.';
const FREQ_PLACEHOLDER = '—.———.——— MHz';

let models: Model[] = [];
let configs: RadioConfig[] = [];
let activeId = '';
let dirty = false;
let lastState: 'disconnected' | 'connected' | 'no-response' = 'disconnected';
let freqPad = 'none';
let freqTrailing = 0;
let locked = false;  // connected without error: the connection fields are locked
let connectWait: { timer: ReturnType<typeof setInterval>; started: number } | null = null;

// ---- building the form ----

type Opt = [string, string];
const select = (id: string, opts: Opt[], label: string) => {
  const s = el('select', { id, 'aria-label': label });
  for (const [v, t] of opts) s.append(el('option', { value: v, text: t }));
  return s;
};
const field = (label: string, control: HTMLElement, extra?: HTMLElement) =>
  el('label', { class: 'field' }, el('span', { text: label }), control, ...(extra ? [extra] : []));
const note = (id: string, text = '') => el('div', { class: 'rs-note', id, text });
const input = (id: string, attrs: Record<string, string> = {}) => el('input', { id, type: 'text', spellcheck: 'false', ...attrs });
const check = (id: string, label: string) =>
  el('label', { class: 'rs-check' }, el('input', { id, type: 'checkbox' }), el('span', { text: label }));

const VFO_OPTS: Opt[] = [['', 'Auto'], ['A', 'A'], ['B', 'B']];

const configSelect = el('select', { id: 'cfg-select', 'aria-label': 'Radio configuration', 'data-focus-home': true });
const bar = el('div', { class: 'rs-bar', id: 'cfg-bar' },
  configSelect,
  el('button', { type: 'button', id: 'cfg-new', text: '+', title: 'New configuration', 'aria-label': 'New configuration' }),
  el('button', { type: 'button', id: 'cfg-rename', text: 'Rename' }),
  el('button', { type: 'button', id: 'cfg-del', text: 'Del' }),
  el('button', { type: 'button', id: 'cfg-up', text: '▲', title: 'Move up', 'aria-label': 'Move up' }),
  el('button', { type: 'button', id: 'cfg-down', text: '▼', title: 'Move down', 'aria-label': 'Move down' }));

const serialGroup = el('div', { class: 'rs-group', id: 'grp-serial' },
  field('Model', el('select', { id: 'model', 'aria-label': 'Model' })),
  el('div', { class: 'rs-row' },
    field('Port', select('port', [], 'Port')),
    input('port-custom', { placeholder: '/dev/ttyIC7300', 'aria-label': 'Custom port path', class: 'hidden' }),
    el('button', { type: 'button', id: 'port-refresh', text: '⟳', title: 'Refresh ports', 'aria-label': 'Refresh ports' })),
  el('details', { id: 'advanced' },
    el('summary', { text: 'Advanced' }),
    el('div', { class: 'rs-row' },
      field('Baud', select('baud', [], 'Baud')),
      field('Parity', select('parity', [['none', 'none'], ['even', 'even'], ['odd', 'odd']], 'Parity')),
      field('Stop bits', select('stopbits', [['1', '1'], ['1.5', '1.5'], ['2', '2']], 'Stop bits'))),
    note('baud-note'),
    el('div', { id: 'civ-row', class: 'hidden' },
      field('CI-V', input('civ', { placeholder: '94', maxlength: '2', 'aria-label': 'CI-V address' })), note('civ-note')),
    el('div', { id: 'vfo-row', class: 'hidden' },
      field('VFO', select('vfo', VFO_OPTS, 'VFO')), note('vfo-hint', 'Auto follows the VFO you are tuning')),
    el('div', { class: 'rs-row' }, check('dtr', 'DTR On'), check('rts', 'RTS On')),
    note('dtrrts-note')),
  note('model-notes'));

const k4Group = el('div', { class: 'rs-group hidden', id: 'grp-k4tcp' },
  el('div', { class: 'rs-row' },
    field('Host/IP', input('k4-host', { placeholder: '192.168.1.x' })),
    field('Port', el('input', { id: 'k4-port', type: 'number', min: '1', max: '65535', placeholder: '9200' })),
    field('VFO', select('k4-vfo', VFO_OPTS, 'VFO'))),
  note('k4-note', 'Port 9200 is the K4\'s CAT port. The radio must be on the same network as this computer.'));

const netGroup = (t: string, port: number, text: string, link: string, linkText: string) =>
  el('div', { class: 'rs-group hidden', id: `grp-${t}` },
    el('div', { class: 'rs-row' },
      field('Host', input(`${t}-host`, { placeholder: 'localhost' })),
      field('Port', el('input', { id: `${t}-port`, type: 'number', min: '1', max: '65535', placeholder: String(port) }))),
    el('div', { class: 'rs-note' }, text + ' ', el('a', { href: link, target: '_blank', rel: 'noopener noreferrer', text: linkText })));

const flexGroup = el('div', { class: 'rs-group hidden', id: 'grp-flex' },
  check('flex-discover', 'Auto-discover on network'),
  el('div', { class: 'rs-row' },
    field('Radio/SmartSDR IP', input('flex-ip', { placeholder: '192.168.1.x' })),
    field('Slice', select('flex-slice', [['tx', 'Follow transmit slice'], ['0', 'A'], ['1', 'B'], ['2', 'C'], ['3', 'D']], 'Slice'))),
  note('flex-note', 'FLEX-6000 and FLEX-8000 radios host the API themselves; a Maestro or an M model needs SmartSDR running on a computer on the same network.'));

const statusDot = el('span', { id: 'status-dot', class: 'rs-dot disconnected', 'aria-hidden': 'true' });
document.body.append(el('main', { class: 'small radiosetup' },
  bar,
  el('div', { id: 'error-banner', class: 'rs-banner hidden', role: 'alert' }),
  el('div', { class: 'rs-body' },
    field('Connection', select('transport', TRANSPORTS, 'Connection')),
    serialGroup, k4Group,
    netGroup('rigctld', 4532, 'rigctld must be running before you connect.', 'https://hamlib.github.io/', 'Hamlib project page'),
    netGroup('flrig', 12345, 'flrig must be running before you connect.', 'http://www.w1hkj.com/flrig-help/', 'flrig help'),
    flexGroup,
    el('div', { class: 'rs-row' },
      field('Poll rate (ms)', el('input', { id: 'poll', type: 'number', min: '100', max: '5000', step: '50', value: '500' })),
      check('autoconnect', 'Auto-connect on startup')),
    el('div', { id: 'poll-warning', class: 'notice hidden', role: 'status' })),
  el('div', { class: 'buttons' },
    el('button', { type: 'button', id: 'save', text: 'Save Settings' }),
    el('button', { type: 'button', id: 'connect', class: 'primary', text: 'Connect' }),
    el('button', { type: 'button', id: 'disconnect', text: 'Disconnect', disabled: true })),
  el('div', { class: 'rs-status' }, statusDot, el('span', { id: 'status-text', text: 'Disconnected' })),
  el('div', { id: 'lock-tip', class: 'notice hidden', text: LOCK_TIP }),
  el('div', { class: 'rs-row rs-qsy' },
    el('div', { id: 'freq-display', class: 'rs-freq', text: FREQ_PLACEHOLDER }),
    input('qsy', { placeholder: 'QSY (MHz, kHz or Hz)', 'aria-label': 'QSY frequency' }),
    el('button', { type: 'button', id: 'qsy-send', text: 'Send', disabled: true })),
  el('div', { class: 'rs-log-head' }, el('span', { text: 'Protocol log' }), el('button', { type: 'button', id: 'log-clear', text: 'Clear' })),
  el('div', { id: 'log', class: 'rs-log', role: 'log', 'aria-label': 'Protocol log' }),
  el('div', { id: 'announce', class: 'sr-only', 'aria-live': 'assertive' })));

const val = (id: string) => ($(id) as HTMLInputElement | HTMLSelectElement).value;
const setVal = (id: string, v: string) => { ($(id) as HTMLInputElement | HTMLSelectElement).value = v; };
const checked = (id: string) => ($(id) as HTMLInputElement).checked;
const setChecked = (id: string, v: boolean) => { ($(id) as HTMLInputElement).checked = v; };
const show = (id: string, on: boolean) => $(id).classList.toggle('hidden', !on);

// ---- error banner and announcements ----

let bannerTimer: ReturnType<typeof setTimeout> | null = null;
function banner(text: string, sticky = false): void {
  const b = $('error-banner');
  if (bannerTimer) { clearTimeout(bannerTimer); bannerTimer = null; }
  b.textContent = text;
  b.classList.toggle('hidden', text === '');
  if (!sticky && text) bannerTimer = setTimeout(() => { b.textContent = ''; b.classList.add('hidden'); }, 5000);
}
function announce(text: string): void { $('announce').textContent = text; }

// ---- dirty flag ----

function setDirty(on: boolean): void {
  dirty = on;
  document.title = on ? '*' + TITLE : TITLE;
}

// ---- models and ports ----

const modelByName = (name: string) => models.find((m) => m.Name === name);

function fillModels(): void {
  const s = $('model') as HTMLSelectElement;
  clear(s);
  s.append(el('option', { value: '', text: '(Select a radio)' }));
  const makers = [...new Set(models.map((m) => m.Manufacturer))].sort((a, b) => a.localeCompare(b));
  for (const mk of makers) {
    const g = el('optgroup', { label: mk });
    for (const m of models.filter((x) => x.Manufacturer === mk)) g.append(el('option', { value: m.Name, text: m.Name }));
    s.append(g);
  }
}

function fillPorts(ports: string[], keep: string): void {
  const s = $('port') as HTMLSelectElement;
  clear(s);
  for (const p of ports) s.append(el('option', { value: p, text: p }));
  s.append(el('option', { value: CUSTOM_PORT, text: 'Custom path...' }));
  if (keep && ports.includes(keep)) s.value = keep;
  else if (keep) { s.value = CUSTOM_PORT; setVal('port-custom', keep); } else s.value = ports[0] ?? CUSTOM_PORT;
  portChoiceChanged();
}

function portChoiceChanged(): void {
  const custom = val('port') === CUSTOM_PORT;
  show('port-custom', custom);
  $('port-custom').classList.toggle('invalid', custom && val('port-custom').trim() === '');
}

function currentPort(): string { return val('port') === CUSTOM_PORT ? val('port-custom').trim() : val('port'); }

async function loadPorts(keep: string): Promise<void> {
  let ports: string[] = [];
  try { ports = (await api<string[]>('GET', '/radio/ports')) ?? []; } catch (e) { banner(errorText(e)); }
  fillPorts(ports, keep);
}

/** Shows the fields and notes the chosen model asks for; fillDefaults also takes its settings. */
function modelChanged(fillDefaults: boolean): void {
  const m = modelByName(val('model'));
  const proto = m?.Protocol ?? '';
  show('civ-row', proto === 'icom_civ');
  show('vfo-row', proto === 'kenwood');
  const baud = $('baud') as HTMLSelectElement;
  const keep = baud.value;
  clear(baud);
  const rates = m ? (m.BaudRates?.length ? m.BaudRates : [m.DefaultBaud]) : [9600];
  for (const r of rates) baud.append(el('option', { value: String(r), text: String(r) }));
  if (fillDefaults && m) {
    baud.value = String(m.DefaultBaud);
    setVal('civ', proto === 'icom_civ' && m.CIVAddr ? m.CIVAddr.toString(16).toUpperCase().padStart(2, '0') : '');
    setVal('parity', m.Parity || 'none');
    setVal('stopbits', m.StopBits || '1');
  } else if (rates.map(String).includes(keep)) baud.value = keep;
  $('baud-note').textContent = m?.BaudNote || 'Match the rate set in your radio.';
  $('civ-note').textContent = m?.CIVNote ?? '';
  $('dtrrts-note').textContent = m?.DTRRTSNote || 'Leave unchecked unless your interface requires it';
  $('model-notes').textContent = m?.Notes ?? '';
  updatePollWarning();
}

function transportChanged(): void {
  const t = val('transport');
  for (const [k] of TRANSPORTS) show(`grp-${k}`, k === t);
  updatePollWarning();
}

function flexDiscoverChanged(): void {
  const on = checked('flex-discover');
  const ip = $('flex-ip') as HTMLInputElement;
  if (on) ip.value = '';
  ip.disabled = on || locked;
  ip.classList.toggle('invalid', !on && ip.value.trim() === '');
}

function updatePollWarning(): void {
  const w = $('poll-warning');
  const text = val('transport') === 'serial' && val('model')
    ? pollWarning(Number(val('poll')), Number(val('baud')), val('stopbits'), val('parity')) : '';
  w.textContent = text;
  w.classList.toggle('hidden', text === '');
}

// ---- form and configuration ----

function formValues(): Partial<RadioConfig> {
  const t = val('transport');
  const poll = Number(val('poll'));
  const out: Partial<RadioConfig> = { transportType: t, pollMs: Number.isFinite(poll) && poll > 0 ? poll : 500, autoConnect: checked('autoconnect') };
  const num = (id: string, def: number) => { const n = parseInt(val(id), 10); return Number.isFinite(n) && n > 0 ? n : def; };
  if (t === 'serial') {
    const baud = parseInt(val('baud'), 10);
    Object.assign(out, {
      model: val('model'), port: currentPort(), baud: Number.isFinite(baud) ? baud : 0, parity: val('parity'),
      stopBits: val('stopbits'), civAddr: val('civ').trim(), vfo: val('vfo'), dtr: checked('dtr'), rts: checked('rts'),
    });
  } else if (t === 'k4tcp') {
    Object.assign(out, { tcpHost: val('k4-host').trim(), tcpPort: num('k4-port', 9200), vfo: val('k4-vfo') });
  } else if (t === 'rigctld' || t === 'flrig') {
    Object.assign(out, { tcpHost: val(`${t}-host`).trim() || 'localhost', tcpPort: num(`${t}-port`, t === 'rigctld' ? 4532 : 12345) });
  } else if (t === 'flex') {
    Object.assign(out, { tcpHost: val('flex-ip').trim(), flexDiscover: checked('flex-discover'), flexSlice: val('flex-slice') });
  }
  return out;
}

async function fillForm(c: RadioConfig | null): Promise<void> {
  const t = c?.transportType || 'serial';
  setVal('transport', t);
  setVal('model', c?.model ?? '');
  modelChanged(false);
  if (c?.baud) {
    const baud = $('baud') as HTMLSelectElement;
    if (![...baud.options].some((o) => o.value === String(c.baud))) baud.append(el('option', { value: String(c.baud), text: String(c.baud) }));
    baud.value = String(c.baud);
  } else if (!c) setVal('baud', '9600');
  setVal('parity', c?.parity || 'none');
  setVal('stopbits', c?.stopBits || '1');
  setVal('civ', c?.civAddr ?? '');
  setVal('vfo', c?.vfo ?? '');
  setVal('k4-vfo', c?.vfo ?? '');
  setChecked('dtr', !!c?.dtr);
  setChecked('rts', !!c?.rts);
  const host = c?.tcpHost ?? '', port = c?.tcpPort ? String(c.tcpPort) : '';
  setVal('k4-host', t === 'k4tcp' ? host : '');
  setVal('k4-port', t === 'k4tcp' && port ? port : '9200');
  setVal('rigctld-host', t === 'rigctld' && host ? host : 'localhost');
  setVal('rigctld-port', t === 'rigctld' && port ? port : '4532');
  setVal('flrig-host', t === 'flrig' && host ? host : 'localhost');
  setVal('flrig-port', t === 'flrig' && port ? port : '12345');
  setChecked('flex-discover', c?.flexDiscover ?? true);
  setVal('flex-ip', t === 'flex' ? host : '');
  setVal('flex-slice', c?.flexSlice || 'tx');
  setVal('poll', String(c?.pollMs && c.pollMs > 0 ? c.pollMs : 500));
  setChecked('autoconnect', !!c?.autoConnect);
  if (c) (($('advanced') as HTMLDetailsElement).open = true);
  transportChanged();
  flexDiscoverChanged();
  // The form is filled: an edit made while the ports are listed counts as a change.
  setDirty(false);
  await loadPorts(c?.port ?? '');
}

function fillConfigBar(): void {
  clear(configSelect);
  for (const c of configs) configSelect.append(el('option', { value: c.id, text: c.name }));
  configSelect.append(el('option', { value: NEW_OPTION, text: '+ New Config...' }));
  if (activeId) configSelect.value = activeId; else configSelect.selectedIndex = -1;
  updateBarButtons();
}

function updateBarButtons(): void {
  const i = configs.findIndex((c) => c.id === activeId);
  ($('cfg-rename') as HTMLButtonElement).disabled = locked || i < 0;
  ($('cfg-del') as HTMLButtonElement).disabled = locked || i < 0;
  ($('cfg-up') as HTMLButtonElement).disabled = locked || i <= 0;
  ($('cfg-down') as HTMLButtonElement).disabled = locked || i < 0 || i >= configs.length - 1;
  ($('cfg-new') as HTMLButtonElement).disabled = locked;
  configSelect.disabled = locked;
}

async function loadConfigs(): Promise<void> {
  const r = await api<{ configs: RadioConfig[] | null; activeId: string }>('GET', '/radio/configs');
  configs = r?.configs ?? [];
  activeId = r?.activeId ?? '';
  if (!configs.some((c) => c.id === activeId)) activeId = '';
  fillConfigBar();
}

// ---- configuration bar ----

async function saveSettings(): Promise<boolean> {
  const values = formValues();
  if (!activeId && !(await newConfig(false))) return false;
  const stored = configs.find((c) => c.id === activeId);
  const merged = { ...stored, ...values } as RadioConfig;
  try {
    await api('PUT', `/radio/configs/${encodeURIComponent(activeId)}`, merged);
  } catch (e) { banner(errorText(e)); return false; }
  const i = configs.findIndex((c) => c.id === activeId);
  if (i >= 0) configs[i] = merged;
  setDirty(false);
  if (values.autoConnect) {
    try { await loadConfigs(); } catch (e) { banner(errorText(e)); }
  }
  const b = $('save');
  b.textContent = 'Saved';
  setTimeout(() => { b.textContent = 'Save Settings'; }, 1500);
  return true;
}

/** New: asks a name, saves what is unsaved, creates the configuration and makes it active. */
async function newConfig(resetForm = true): Promise<boolean> {
  const r = await promptFields('New Config', 'Enter a name for the new radio configuration:', [{ id: 'name', label: 'Name' }]);
  const name = r?.name ?? '';
  if (!name) { fillConfigBar(); return false; }
  if (dirty && activeId && !(await saveSettings())) { fillConfigBar(); return false; }
  let created: RadioConfig;
  try {
    created = await api<RadioConfig>('POST', '/radio/configs', { name, transportType: 'serial' });
    await api('PUT', '/radio/configs/active', { id: created.id });
  } catch (e) { banner('Failed to create config: ' + errorText(e)); fillConfigBar(); return false; }
  configs.push(created);
  activeId = created.id;
  fillConfigBar();
  if (resetForm) await fillForm(null);
  return true;
}

async function selectConfig(id: string): Promise<void> {
  if (id === NEW_OPTION) { await newConfig(); return; }
  if (dirty) {
    const a = await messageBox('Unsaved Changes', 'You have unsaved changes to the current config. What would you like to do?', ['Save & Switch', 'Discard', 'Cancel']);
    if (a === 'Cancel' || (a === 'Save & Switch' && !(await saveSettings()))) { fillConfigBar(); return; }
  }
  try { await api('PUT', '/radio/configs/active', { id }); } catch (e) { banner(errorText(e)); fillConfigBar(); return; }
  activeId = id;
  fillConfigBar();
  await fillForm(configs.find((c) => c.id === id) ?? null);
}

async function renameConfig(): Promise<void> {
  const c = configs.find((x) => x.id === activeId);
  if (!c) return;
  const r = await promptFields('Rename Config', 'Enter new name:', [{ id: 'name', label: 'Name', value: c.name }]);
  if (!r?.name) return;
  try {
    await api('PUT', `/radio/configs/${encodeURIComponent(c.id)}`, { ...c, name: r.name });
    c.name = r.name;
    fillConfigBar();
  } catch (e) { banner('Failed to rename config: ' + errorText(e)); }
}

async function deleteConfig(): Promise<void> {
  const c = configs.find((x) => x.id === activeId);
  if (!c) return;
  const a = await messageBox('Delete Config', `Delete radio configuration "${c.name}"?`, ['Yes, Delete', 'No, Cancel']);
  if (a !== 'Yes, Delete') return;
  try {
    await api('DELETE', `/radio/configs/${encodeURIComponent(c.id)}`);
    configs = configs.filter((x) => x.id !== c.id);
    activeId = '';
    if (configs.length) {
      await api('PUT', '/radio/configs/active', { id: configs[0].id });
      activeId = configs[0].id;
    }
  } catch (e) { banner('Failed to delete config: ' + errorText(e)); }
  fillConfigBar();
  await fillForm(configs.find((x) => x.id === activeId) ?? null);
}

async function moveConfig(step: number): Promise<void> {
  const i = configs.findIndex((c) => c.id === activeId);
  const j = i + step;
  if (i < 0 || j < 0 || j >= configs.length) return;
  const order = [...configs];
  [order[i], order[j]] = [order[j], order[i]];
  try {
    await api('PUT', '/radio/configs/reorder', { ids: order.map((c) => c.id) });
    configs = order;
    fillConfigBar();
  } catch (e) { banner('Failed to reorder configs: ' + errorText(e)); }
}

// ---- connect, disconnect, QSY ----

function setConnectWaiting(on: boolean): void {
  if (connectWait) { clearInterval(connectWait.timer); connectWait = null; }
  const b = $('connect') as HTMLButtonElement;
  if (on) {
    const started = Date.now();
    b.textContent = 'Cancel';
    b.disabled = false;
    statusDot.className = 'rs-dot connecting';
    $('status-text').textContent = 'Connecting...';
    connectWait = {
      started,
      timer: setInterval(() => {
        const secs = Math.floor((Date.now() - started) / 1000);
        if (Date.now() - started >= CONNECT_LIMIT_MS) { void connectTimedOut(); return; }
        $('status-text').textContent = `Connecting... (${secs}s)`;
      }, 1000),
    };
  } else {
    b.textContent = 'Connect';
  }
}

async function connectTimedOut(): Promise<void> {
  const serialPort = val('transport') === 'serial' ? currentPort() : '';
  setConnectWaiting(false);
  renderStatus({ connected: false, freqHz: 0 });
  banner(`Connection timed out. Check the port and radio power${serialPort ? ` (port: ${serialPort})` : ''}.`, true);
  try { await api('POST', '/radio/disconnect'); } catch { /* the status shows what is left */ }
}

async function connect(): Promise<void> {
  const t = val('transport');
  if (t === 'serial' && !val('model')) { banner('Select a radio model first'); return; }
  if (t === 'serial' && val('port') === CUSTOM_PORT && !val('port-custom').trim()) {
    banner('Enter a custom port path, or pick a detected port.');
    portChoiceChanged();
    $('port-custom').focus();
    return;
  }
  if (t === 'flex' && !checked('flex-discover') && !val('flex-ip').trim()) { banner('Enter the radio or SmartSDR IP address.'); return; }
  if (!(await saveSettings())) return;
  banner('');
  setConnectWaiting(true);
  const body = activeId ? { configId: activeId } : formValues();
  try {
    await api('POST', '/radio/connect', body);
  } catch (e) {
    if (!connectWait) return;  // timed out or cancelled already
    setConnectWaiting(false);
    renderStatus({ connected: false, freqHz: 0 });
    banner(errorText(e), true);
    return;
  }
  if (connectWait) {
    // The connect answered: the status route says where it stands now.
    try { renderStatus(await api<Status>('GET', '/radio/status')); } catch { /* the websocket brings it */ }
  }
}

async function cancelConnect(): Promise<void> {
  setConnectWaiting(false);
  renderStatus({ connected: false, freqHz: 0 });
  banner('Connection cancelled', true);
  try { await api('POST', '/radio/disconnect'); } catch { /* shown by the status */ }
}

async function disconnect(): Promise<void> {
  try { await api('POST', '/radio/disconnect'); } catch (e) { banner(errorText(e)); }
}

async function qsy(): Promise<void> {
  const hz = parseQsy(val('qsy'));
  if (hz === null) { banner('Invalid frequency'); return; }
  try { await api('POST', '/radio/frequency', { freqHz: hz }); } catch (e) { banner(errorText(e)); }
}

// ---- status ----

const LOCKABLE = ['transport', 'model', 'port', 'port-custom', 'port-refresh', 'baud', 'parity', 'stopbits', 'civ', 'vfo',
  'dtr', 'rts', 'k4-host', 'k4-port', 'k4-vfo', 'rigctld-host', 'rigctld-port', 'flrig-host', 'flrig-port',
  'flex-discover', 'flex-ip', 'flex-slice', 'poll', 'autoconnect'];

function setLocked(on: boolean): void {
  locked = on;
  for (const id of LOCKABLE) ($(id) as HTMLInputElement).disabled = on;
  if (!on) flexDiscoverChanged();
  show('lock-tip', on);
  updateBarButtons();
}

function renderStatus(s: Status): void {
  if (connectWait && !s.connected) return;  // still waiting: keep "Connecting..."
  if (connectWait && s.connected) setConnectWaiting(false);
  const connectBtn = $('connect') as HTMLButtonElement;
  const good = s.connected && !s.lastError;
  if (s.connected && s.lastError) {
    statusDot.className = 'rs-dot no-response';
    $('status-text').textContent = 'No Response: ' + s.lastError;
    connectBtn.textContent = 'Reconnect';
    connectBtn.disabled = false;
    ($('disconnect') as HTMLButtonElement).disabled = false;
    ($('qsy-send') as HTMLButtonElement).disabled = true;
    if (lastState !== 'no-response') announce('Radio not responding');
    lastState = 'no-response';
  } else if (s.connected) {
    statusDot.className = 'rs-dot connected';
    const f = s.freqHz > 0 ? '  ' + freqDisplay(s.freqHz, freqPad, freqTrailing) + (s.band ? ` (${s.band})` : '') : '';
    $('status-text').textContent = 'Connected' + f;
    connectBtn.textContent = 'Connect';
    connectBtn.disabled = true;
    ($('disconnect') as HTMLButtonElement).disabled = false;
    ($('qsy-send') as HTMLButtonElement).disabled = false;
    if (lastState === 'no-response') announce('Radio connection restored');
    lastState = 'connected';
  } else {
    statusDot.className = 'rs-dot disconnected';
    $('status-text').textContent = 'Disconnected' + (s.lastError ? ': ' + s.lastError : '');
    connectBtn.textContent = 'Connect';
    connectBtn.disabled = false;
    ($('disconnect') as HTMLButtonElement).disabled = true;
    ($('qsy-send') as HTMLButtonElement).disabled = true;
    lastState = 'disconnected';
  }
  if (good && s.freqHz > 0) {
    $('freq-display').textContent = freqDisplay(s.freqHz, freqPad, freqTrailing);
    if (document.activeElement !== $('qsy')) setVal('qsy', (s.freqHz / 1e6).toFixed(6));
  } else {
    $('freq-display').textContent = FREQ_PLACEHOLDER;
  }
  setLocked(good);
}

// ---- protocol log ----

function appendLog(e: LogEntry): void {
  const log = $('log');
  const atEnd = log.scrollHeight - log.scrollTop - log.clientHeight <= 20;
  const line = el('div', { class: 'rs-log-line' + (e.error ? ' error' : '') });
  if ((e.suppressedCount ?? 0) > 0) {
    const toggle = el('button', { type: 'button', class: 'rs-suppressed', text: logLine(e), 'aria-expanded': 'false' });
    const detail = el('div', { class: 'rs-log-detail hidden', text: logDetail({ ...e, direction: 'rx' }) });
    toggle.addEventListener('click', () => {
      const open = detail.classList.toggle('hidden') === false;
      toggle.setAttribute('aria-expanded', String(open));
    });
    line.append(toggle, detail);
  } else {
    line.textContent = logLine(e);
  }
  log.append(line);
  if (atEnd) log.scrollTop = log.scrollHeight;
}

// ---- close ----

async function confirmClose(): Promise<boolean> {
  if (!dirty) return true;
  const a = await messageBox('Unsaved Settings', 'You have unsaved radio settings. What would you like to do?', ['Save & Close', 'Discard', 'Cancel']);
  if (a === 'Discard') { setDirty(false); return true; }
  if (a === 'Save & Close') return saveSettings();
  return false;
}
new ChildWindow(ws, 'radiosetup', { closeOnEscape: true, beforeClose: confirmClose });
window.addEventListener('beforeunload', (e) => { if (dirty) e.preventDefault(); });

// ---- events ----

const markDirty = () => setDirty(true);
for (const id of LOCKABLE) {
  if (id === 'port-refresh') continue;
  $(id).addEventListener('change', markDirty);
  $(id).addEventListener('input', markDirty);
}
$('transport').addEventListener('change', transportChanged);
$('model').addEventListener('change', () => modelChanged(true));
$('port').addEventListener('change', portChoiceChanged);
$('port-custom').addEventListener('input', portChoiceChanged);
$('port-refresh').addEventListener('click', () => void loadPorts(currentPort()));
for (const id of ['baud', 'parity', 'stopbits', 'poll']) {
  $(id).addEventListener('change', updatePollWarning);
  $(id).addEventListener('input', updatePollWarning);
}
$('flex-discover').addEventListener('change', flexDiscoverChanged);
$('flex-ip').addEventListener('input', flexDiscoverChanged);
($('advanced') as HTMLDetailsElement).addEventListener('toggle', () => {
  try { localStorage.setItem('radiosetup-advanced-open', String(($('advanced') as HTMLDetailsElement).open)); } catch { /* not kept */ }
});
configSelect.addEventListener('change', () => void selectConfig(configSelect.value));
$('cfg-new').addEventListener('click', () => void newConfig());
$('cfg-rename').addEventListener('click', () => void renameConfig());
$('cfg-del').addEventListener('click', () => void deleteConfig());
$('cfg-up').addEventListener('click', () => void moveConfig(-1));
$('cfg-down').addEventListener('click', () => void moveConfig(1));
$('save').addEventListener('click', () => void saveSettings());
$('connect').addEventListener('click', () => void (connectWait ? cancelConnect() : connect()));
$('disconnect').addEventListener('click', () => void disconnect());
$('qsy-send').addEventListener('click', () => void qsy());
$('qsy').addEventListener('keydown', (e) => {
  if (e.key === 'Enter' && !($('qsy-send') as HTMLButtonElement).disabled) { e.preventDefault(); void qsy(); }
});
$('log-clear').addEventListener('click', () => clear($('log')));

ws.on('radio_status', (d) => renderStatus(d as Status));
ws.on('radio_log', (d) => appendLog(d as LogEntry));
ws.connect();

// ---- start ----

void (async () => {
  try {
    ($('advanced') as HTMLDetailsElement).open = localStorage.getItem('radiosetup-advanced-open') !== 'false';
  } catch { /* open */ }
  try {
    const s = await api('GET', '/settings');
    freqPad = s?.freqLeadingPad || 'none';
    freqTrailing = Number(s?.freqTrailingDigits) || 0;
    if (s?.fontFamily) document.body.style.fontFamily = `"${String(s.fontFamily).replace(/"/g, '')}", monospace`;
    if (typeof s?.darkMode === 'boolean') {
      document.documentElement.classList.toggle('theme-dark', s.darkMode);
      document.documentElement.classList.toggle('theme-light', !s.darkMode);
    }
  } catch { /* the defaults */ }
  const [m, , subnet] = await Promise.allSettled([
    api<Model[]>('GET', '/radio/models'), loadPorts(''), api<{ subnet: string }>('GET', '/radio/subnet'),
  ]);
  if (m.status === 'fulfilled') models = m.value ?? []; else banner(errorText(m.reason));
  fillModels();
  if (subnet.status === 'fulfilled' && subnet.value?.subnet) ($('k4-host') as HTMLInputElement).placeholder = subnet.value.subnet + '0';
  try {
    await loadConfigs();
    await fillForm(configs.find((c) => c.id === activeId) ?? null);
  } catch (e) { banner(errorText(e)); await fillForm(null); }
  try { renderStatus(await api<Status>('GET', '/radio/status')); } catch (e) { banner(errorText(e)); }
  document.body.dataset.ready = 'true';
})();
