// The Team window: join, create, connect to and leave teams; the roster with each teammate's
// band, frequency and counts; chat and direct messages; the own operating status; the team's
// progress. It keeps no team state of its own: it renders the program's team state.
import { $, el, clear, initPage, api, errorText, messageBox, chooseFromList, promptFields, appNow, pad2 } from '../shared';
import { ChildWindow } from '../child-window';

const page = initPage('teams');
const ws = page.ws;
new ChildWindow(ws, 'teams', { closeOnEscape: true });

interface Member { call: string; nr: number; name: string; hasStatus: boolean; band: string | null; freq: number | null; op: string | null; qsos: number; rate30: number; online: boolean; self: boolean; lastQso?: string }
interface Line { call: string; nr?: number; text: string; ts: string; system?: boolean }
interface DM { id: number; own: boolean; failed: boolean; live: boolean; seen: boolean; from: string; to: string; text: string; ts: string }
interface Known { code: string; name: string; station: string }
interface State {
  connected: boolean; unavailable: boolean; team: string; station: string; exchange: string; code: string; operator: string;
  participating: boolean; opMode: string; eventAtHand: boolean; vauntAtHand: boolean; teamLogOpen: boolean; qsoDataCurrent: boolean;
  now: string; session: { label: string; start: string; end: string; synced: boolean } | null; sessionLive: boolean;
  nextEvent: { label: string; startUtc: string } | null; chimeMuted: boolean; members: Member[]; chat: Line[]; dms: DM[];
  teamQsos: number; teamLogPath: string; teamsDir: string; flagged: { id: string; from: string; reason: string }[]; known: Known[]; lastError: string;
}
interface Action { success: boolean; message?: string; code?: string; team?: string }

let state: State | null = null;
let view: 'team' | 'progress' = 'team';
let tab = 'Team';                       // "Team" or a partner's call
const dmLines = new Map<string, DM[]>(); // partner -> messages
const shownIds = new Set<number>();
const pendingDMs: DM[] = [];
let boardReq = 0;

const btn = (id: string, text: string) => el('button', { type: 'button', id, text });
document.body.append(el('main', { class: 'small teams' },
  el('div', { class: 'buttons toolbar' },
    btn('t-connect', 'Connect'), btn('t-join', 'Join'), btn('t-create', 'New Team'), btn('t-leave', 'Leave Team'),
    btn('t-view', 'Progress'), btn('t-status', 'IDLE'), btn('t-chime', 'Chime on'), btn('t-folder', 'Open Teams Folder')),
  el('div', { id: 't-vaunt', hidden: true }, 'No sprint is running. ',
    btn('t-vaunt-join', 'Log QSOs for Vaunt until the next Sprint')),
  el('div', { id: 't-banner', hidden: true }, 'Team log not open: new QSOs are logging outside the team. ',
    btn('t-reopen', 'Reopen Team Log')),
  el('section', { id: 't-team' },
    el('table', { class: 'grid', id: 't-roster' },
      el('thead', {}, el('tr', {}, ...['Operator', 'Name', 'VELT', 'Band', 'Freq', 'Status', 'QSOs', 'Rate/30', 'Last QSO', ''].map((h) => el('th', { text: h })))),
      el('tbody', { id: 't-roster-body' })),
    el('div', { id: 't-flagged', class: 'warning' }),
    el('div', { id: 't-tabs', class: 'buttons', role: 'tablist' }),
    el('div', { class: 'buttons' },
      el('input', { type: 'text', id: 't-input', maxlength: '512', placeholder: 'Message', 'aria-label': 'Message' }),
      btn('t-send', 'Send')),
    el('ul', { id: 't-messages', class: 'messages', 'aria-live': 'polite' })),
  el('section', { id: 't-progress', hidden: true }, el('div', { id: 't-board' })),
  el('div', { class: 'status-line', id: 't-statusbar', role: 'status', 'aria-live': 'polite' }),
  el('div', { class: 'status-line', id: 't-session' })));

const setStatus = (t: string) => { $('t-statusbar').textContent = t; };

async function post(path: string, body?: unknown): Promise<Action> {
  try {
    return await api<Action>('POST', '/teams' + path, body);
  } catch (e) {
    return { success: false, message: errorText(e) };
  }
}

function ago(iso: string | undefined): string {
  if (!iso || !state) return '--';
  const mins = Math.floor((appNow().getTime() - Date.parse(iso)) / 60000);
  if (!Number.isFinite(mins) || mins < 0) return '--';
  if (mins < 60) return `${mins}m`;
  if (mins < 1440) return `${Math.floor(mins / 60)}h ${mins % 60}m`;
  return `${Math.floor(mins / 1440)}d ${Math.floor((mins % 1440) / 60)}h`;
}

function stamp(ts: string): string {
  const d = new Date(ts);
  if (Number.isNaN(d.getTime())) return '';
  return `${pad2(d.getUTCMonth() + 1)}-${pad2(d.getUTCDate())} ${pad2(d.getUTCHours())}:${pad2(d.getUTCMinutes())}`;
}

// ---- the unsaved-changes check and joining the live event ----

/** True when the join may go on; discard tells whether unsaved changes may be dropped. */
async function unsavedCheck(): Promise<{ ok: boolean; discard: boolean }> {
  let changes: any;
  try { changes = await api('GET', '/log/changes'); } catch { return { ok: true, discard: false }; }
  if (!changes?.hasChanges) return { ok: true, discard: false };
  const choice = await messageBox('Unsaved changes',
    'Operating with the team opens the shared team log. The open log has unsaved changes.',
    ['Save & Continue', 'Continue Without Saving', 'Cancel']);
  if (choice === 'Cancel') return { ok: false, discard: false };
  if (choice === 'Continue Without Saving') return { ok: true, discard: true };
  try {
    const r = await api('POST', '/files/save', { force: false });
    if (r && r.success === false) { await messageBox('Save failed', r.message || 'The log could not be saved.'); return { ok: false, discard: false }; }
  } catch (e) {
    await messageBox('Save failed', errorText(e));
    return { ok: false, discard: false };
  }
  return { ok: true, discard: false };
}

async function joinWindow(path: '/event/join' | '/event/join-vaunt'): Promise<void> {
  const check = await unsavedCheck();
  if (!check.ok) { setStatus('Connected to the team, but not operating in its session.'); return; }
  const r = await post(path, { discard: check.discard });
  setStatus(r.success ? (r.message || 'Loaded team log') : (r.message || 'Could not join the event.'));
  await load();
}

/** After a connect: the sprint when one is at hand, else the VAUNT window when the session is live. */
async function joinLiveEvent(): Promise<void> {
  await load();
  if (!state?.connected || state.participating) return;
  if (state.eventAtHand) await joinWindow('/event/join');
  else if (state.sessionLive && state.vauntAtHand) await joinWindow('/event/join-vaunt');
}

// ---- toolbar ----

async function connect(): Promise<void> {
  if (!state) return;
  if (state.connected) {
    if (state.participating) {
      const c = await messageBox(`Disconnect from ${state.team}?`,
        'You leave the live event and the log that was open before comes back.', ['Disconnect', 'Cancel']);
      if (c !== 'Disconnect') return;
      const r = await post('/event/leave');
      setStatus(r.message || '');
    } else {
      await post('/disconnect');
    }
    await load();
    return;
  }
  if (state.known.length === 0) return;
  const labels = state.known.map((k) => `${k.name || k.code} (${k.station})`);
  const pick = state.known.length === 1 ? labels[0] : await chooseFromList('Connect', 'Team', labels);
  if (pick === null) return;
  const team = state.known[labels.indexOf(pick)];
  setStatus('Connecting...');
  const r = await post('/join', { code: team.code });
  if (!r.success) { setStatus(r.message || 'Could not join the team.'); await load(); return; }
  setStatus(`Connected to ${r.team}`);
  await joinLiveEvent();
}

async function join(): Promise<void> {
  const v = await promptFields('Join a team', 'Enter the team code a teammate shared with you.',
    [{ id: 'code', label: 'Team code', required: true, upper: true, placeholder: 'K7QX2M' }], ['Join', 'Cancel']);
  if (!v) return;
  setStatus('Joining...');
  const r = await post('/join', { code: v.code.trim().toUpperCase() });
  if (!r.success) { setStatus(r.message || 'Could not join the team.'); return; }
  setStatus(`Joined ${r.team}`);
  await joinLiveEvent();
}

async function create(): Promise<void> {
  const v = await promptFields('New team', 'Name the team and the station callsign it signs.',
    [{ id: 'name', label: 'Team name', required: true }, { id: 'station', label: 'Station', required: true, upper: true }], ['Create', 'Cancel']);
  if (!v) return;
  const ok = await messageBox('New team', `Every member's QSOs will be signed ${v.station.toUpperCase()}. This cannot be changed later.`, ['Create', 'Cancel']);
  if (ok !== 'Create') return;
  const r = await post('/create', { name: v.name, station: v.station });
  if (!r.success) { setStatus(r.message || 'Could not create the team.'); return; }
  await messageBox('Team created', `${r.team}: share the join code ${r.code} with your teammates.`);
  await joinLiveEvent();
}

async function leaveTeam(): Promise<void> {
  if (!state?.connected) return;
  const c = await messageBox('Leave Team', `Leave "${state.team}"? Rejoining needs the team code.`, ['Leave Team', 'Cancel']);
  if (c !== 'Leave Team') return;
  const r = await post('/leave-team', { code: state.code });
  setStatus(r.message || '');
  await load();
}

const modes = ['', 'run', 'sp'];
$('t-connect').addEventListener('click', () => void connect());
$('t-join').addEventListener('click', () => void join());
$('t-create').addEventListener('click', () => void create());
$('t-leave').addEventListener('click', () => void leaveTeam());
$('t-view').addEventListener('click', () => { view = view === 'team' ? 'progress' : 'team'; render(); if (view === 'progress') void loadBoard(); });
$('t-status').addEventListener('click', async () => {
  const next = modes[(modes.indexOf(state?.opMode ?? '') + 1) % modes.length];
  await post('/opmode', { op: next });
  await load();
});
$('t-chime').addEventListener('click', async () => {
  const r = await post('/chime', { muted: !state?.chimeMuted });
  if (!r.success) setStatus(r.message || '');
  await load();
});
$('t-folder').addEventListener('click', async () => { const r = await post('/folder/open'); if (!r.success) setStatus(r.message || ''); });
$('t-vaunt-join').addEventListener('click', () => void joinWindow('/event/join-vaunt'));
$('t-reopen').addEventListener('click', () => void joinWindow(state?.session?.label.startsWith('VAUNT ') ? '/event/join-vaunt' : '/event/join'));

// ---- messages ----

async function send(): Promise<void> {
  const input = $<HTMLInputElement>('t-input');
  const text = input.value;
  const r = tab === 'Team' ? await post('/chat', { text }) : await post('/dm', { to: tab, text });
  if (r.success) input.value = '';
  else setStatus(r.message || 'Not sent.');
}
$('t-send').addEventListener('click', () => void send());
$<HTMLInputElement>('t-input').addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); void send(); } });

function peerOf(m: DM): string { return (m.own || m.failed ? m.to : m.from).toUpperCase(); }

function addDM(m: DM): void {
  if (shownIds.has(m.id)) return;
  shownIds.add(m.id);
  const peer = peerOf(m);
  const list = dmLines.get(peer) ?? [];
  list.push(m);
  if (list.length > 500) list.shift();
  dmLines.set(peer, list);
}

function renderTabs(): void {
  const tabs = $('t-tabs');
  clear(tabs);
  for (const name of ['Team', ...dmLines.keys()]) {
    const unread = name === 'Team' ? 0 : (dmLines.get(name) ?? []).filter((m) => !m.seen && !m.own && m.live).length;
    const b = el('button', { type: 'button', role: 'tab', 'aria-selected': String(name === tab), text: unread ? `${name} (${unread})` : name });
    b.addEventListener('click', () => { tab = name; seeTab(); render(); });
    tabs.append(b);
  }
}

function seeTab(): void {
  if (tab === 'Team') return;
  const list = dmLines.get(tab) ?? [];
  const top = list.reduce((m, d) => Math.max(m, d.id), 0);
  if (top > 0) ws.send('teams-dm-seen', { call: tab, id: top });
  for (const d of list) d.seen = true;
}

function renderMessages(): void {
  const ul = $('t-messages');
  clear(ul);
  const items: Line[] = tab === 'Team'
    ? (state?.chat ?? [])
    : (dmLines.get(tab) ?? []).map((d) => ({ call: d.failed ? '' : d.from, text: d.failed ? `Not delivered: ${d.text}` : d.text, ts: d.ts, system: d.failed }));
  for (const l of [...items].reverse()) {
    ul.append(el('li', { class: l.system ? 'system' : '' }, el('span', { class: 'time', text: stamp(l.ts) }), ' ',
      l.system ? '' : el('b', { text: l.call }), l.system ? '' : ' ', l.text));
  }
}

// ---- rendering ----

function render(): void {
  const s = state;
  if (!s) return;
  $('t-connect').textContent = s.connected ? 'Connected' : 'Connect';
  ($('t-connect') as HTMLButtonElement).disabled = !s.connected && s.known.length === 0;
  ($('t-leave') as HTMLButtonElement).disabled = !s.connected;
  ($('t-view') as HTMLButtonElement).disabled = !s.connected;
  $('t-view').textContent = view === 'team' ? 'Progress' : 'Chat';
  ($('t-status') as HTMLButtonElement).disabled = !s.participating;
  $('t-status').textContent = s.opMode === 'run' ? 'RUN' : s.opMode === 'sp' ? 'S&P' : 'IDLE';
  $('t-chime').textContent = s.chimeMuted ? 'Chime off' : 'Chime on';
  $('t-vaunt').hidden = !s.vauntAtHand;
  $('t-banner').hidden = !(s.participating && s.session && !s.teamLogOpen);
  $('t-team').hidden = view !== 'team';
  $('t-progress').hidden = view !== 'progress';

  const body = $('t-roster-body');
  clear(body);
  if (!s.connected) {
    const hint = s.known.length > 0 ? 'Press Connect to rejoin a team you know.' : 'Join a team with its code, or create a new team.';
    body.append(el('tr', {}, el('td', { colspan: '10', text: hint })));
  }
  const catching = s.session !== null && !s.qsoDataCurrent;
  for (const m of s.members) {
    const dmBtn = m.self ? null : el('button', { type: 'button', text: 'DM' });
    dmBtn?.addEventListener('click', () => { if (!dmLines.has(m.call)) dmLines.set(m.call, []); tab = m.call; render(); });
    const status = m.self ? (s.opMode === 'run' ? 'RUN' : s.opMode === 'sp' ? 'S&P' : 'IDLE') : (m.online ? (m.op === 'run' ? 'RUN' : m.op === 'sp' ? 'S&P' : '--') : 'Offline');
    const count = (v: number) => catching ? `${v}…` : String(v);
    body.append(el('tr', { class: m.online ? '' : 'offline' },
      el('td', { text: m.self ? `${m.call} (you)` : m.call }), el('td', { text: m.name || '--' }), el('td', { text: m.nr ? String(m.nr) : '--' }),
      el('td', { text: m.band ?? '--' }), el('td', { text: m.freq != null ? m.freq.toFixed(1) : '--' }), el('td', { text: status }),
      el('td', { text: count(m.qsos) }), el('td', { text: count(m.rate30) }), el('td', { text: catching ? '…' : ago(m.lastQso) }), el('td', {}, dmBtn)));
  }

  const fl = $('t-flagged');
  clear(fl);
  if (s.flagged.length > 0) {
    fl.append(el('div', { text: 'Flagged team QSOs (not added to the team log):' }));
    for (const f of s.flagged.slice(0, 5)) fl.append(el('div', { text: `${f.from}: ${f.reason}` }));
    if (s.flagged.length > 5) fl.append(el('div', { text: `...and ${s.flagged.length - 5} more` }));
  }

  renderTabs();
  renderMessages();

  let bar = '';
  if (s.connected) bar = `Team QSOs: ${s.teamQsos}`;
  else if (s.unavailable) bar = 'Teams server unavailable; reconnecting. Logging continues as normal.';
  else if (s.lastError) bar = s.lastError;
  if (bar) setStatus(bar);
  let line = '';
  if (s.session) {
    const start = new Date(s.session.start);
    line = appNow() < start
      ? `${s.session.label} starts at ${pad2(start.getUTCHours())}:${pad2(start.getUTCMinutes())} UTC`
      : `${s.session.label} in progress${s.session.synced ? '' : ' (catching up...)'}`;
    line += s.participating ? ` Exchange: ${s.exchange}` : ' Use the Vaunt button, or Sprint > Join Sprint and Multi-Op in the main window.';
  } else if (s.connected && s.nextEvent) {
    const n = new Date(s.nextEvent.startUtc);
    line = `Next: ${s.nextEvent.label} on ${n.getUTCFullYear()}-${pad2(n.getUTCMonth() + 1)}-${pad2(n.getUTCDate())} ${pad2(n.getUTCHours())}:${pad2(n.getUTCMinutes())} UTC`;
  }
  $('t-session').textContent = line;
}

async function loadBoard(): Promise<void> {
  const id = ++boardReq;
  const box = $('t-board');
  try {
    const b = await api('GET', '/teams/scoreboard');
    if (id !== boardReq) return;
    clear(box);
    if (!b?.available || (!b.scoreboard && !b.vaunt)) { box.append(el('p', { text: 'No team event to show yet.' })); return; }
    box.append(el('h2', { text: `${b.label} as ${b.station}` }));
    if (b.vaunt) {
      const rows = b.vaunt.operators.map((o: any) => el('tr', {}, ...[o.operator, o.totalQsos, o.memberQsos, o.nonMemberQsos, o.vauntCount].map((v) => el('td', { text: String(v) }))));
      box.append(el('table', { class: 'grid' },
        el('thead', {}, el('tr', {}, ...['Operator', 'Total QSOs', 'Member QSOs', 'Non Member QSOs', 'Vaunt Count'].map((h) => el('th', { text: h })))),
        el('tbody', {}, ...rows, el('tr', { class: 'total' }, ...['Total', b.vaunt.totalQsos, b.vaunt.totalQsos - b.vaunt.nonMemberQsos, b.vaunt.nonMemberQsos, b.vaunt.vauntCount].map((v) => el('td', { text: String(v) }))))));
    } else {
      const sc = b.scoreboard;
      box.append(el('pre', { text: JSON.stringify(sc, null, 2) }));
    }
    if (b.stale) box.append(el('p', { text: 'The team log is not open here; this may not be current.' }));
  } catch (e) {
    if (id === boardReq) { clear(box); box.append(el('p', { text: `Could not load the progress view: ${errorText(e)}` })); }
  }
}

let firstState = true;
function apply(s: State): void {
  const teamChanged = state !== null && state.code !== s.code;
  state = s;
  if (teamChanged) { dmLines.clear(); shownIds.clear(); tab = 'Team'; }
  for (const d of s.dms) addDM(d);
  while (pendingDMs.length) addDM(pendingDMs.shift()!);
  render();
  if (view === 'progress') void loadBoard();
  if (firstState) {
    firstState = false;
    sendFocus();
    if (location.hash === '#connect') {
      history.replaceState(null, '', location.pathname + location.search);
      if (!s.connected) void (s.known.length > 0 ? connect() : join());
    }
  }
}

async function load(): Promise<void> {
  try { apply(await api<State>('GET', '/teams/state')); } catch (e) { setStatus(errorText(e)); }
}

function sendFocus(): void { ws.send('teams-focus', { front: document.hasFocus() && document.visibilityState === 'visible' }); }
window.addEventListener('focus', () => { if (!firstState) sendFocus(); });
window.addEventListener('blur', () => { if (!firstState) sendFocus(); });
document.addEventListener('visibilitychange', () => { if (!firstState) sendFocus(); });

ws.on('teams-state', (d) => apply(d as State));
for (const type of ['teams-dm', 'teams-dm-failed']) {
  ws.on(type, (d) => { if (state) { addDM(d as DM); if (tab !== 'Team' && tab === peerOf(d as DM)) seeTab(); render(); } else pendingDMs.push(d as DM); });
}
ws.on('teams-show-tab', (d) => {
  const t = d?.tab;
  if (t === 'connect') { if (!state?.connected) void connect(); }
  else { view = t === 'progress' ? 'progress' : 'team'; render(); if (view === 'progress') void loadBoard(); }
});
ws.on('server-boot', () => void load());
setInterval(render, 15000);

ws.connect();
void load();
