// The Team window: join, create, connect to and leave teams; the roster with each teammate's
// band, frequency and counts; chat and direct messages; the own operating status; the team's
// progress. It keeps no team state of its own: it renders the program's team state.
import { $, el, clear, initPage, api, errorText, messageBox, chooseFromList, promptFields, appNow, pad2 } from '../shared';
import { ChildWindow, settleFocusHome } from '../child-window';
import { joinEventWindow, joinLiveEvent as joinLive, teamsNotify, type TeamsItem } from './teams-common';
import type { TeamAction, TeamDM, TeamScoreboard, TeamState } from '../shared/replies';

const page = initPage('teams');
const ws = page.ws;
new ChildWindow(ws, 'teams', { closeOnEscape: true });

type State = TeamState;
type Member = State['members'][number];
/** A line shown in the messages: a team chat line, or a direct message put the same way. */
type Line = Pick<State['chat'][number], 'call' | 'text' | 'ts' | 'system'>;
type DM = TeamDM;
type Known = State['known'][number];
type Action = TeamAction;

let state: State | null = null;
let view: 'team' | 'progress' = 'team';
let tab = 'Team';                       // "Team" or a partner's call
const dmLines = new Map<string, DM[]>(); // partner -> messages
const shownIds = new Set<number>();
const pendingDMs: DM[] = [];
const drafts = new Map<string, string>();  // tab -> text not yet sent
const seenChat = new Set<string>();        // team lines already counted or announced
let teamUnread = 0;                        // new team items while the Team tab is not shown
let boardReq = 0;

const btn = (id: string, text: string) => el('button', { type: 'button', id, text });
document.body.append(el('main', { class: 'small teams' },
  el('div', { class: 'buttons toolbar' },
    btn('t-connect', 'Connect'), btn('t-join', 'Join'), btn('t-manage', 'Manage'), btn('t-create', 'New Team'), btn('t-leave', 'Leave Team'),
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
  el('div', { class: 'status-line', id: 't-session' }),
  el('div', { class: 'status-line', id: 't-news', hidden: true }),
  el('div', { class: 'buttons' }, btn('t-close', 'Close')),
  el('div', { class: 'sr-only', id: 't-announce', role: 'status', 'aria-live': 'polite' })));

const setStatus = (t: string) => { $('t-statusbar').textContent = t; };
const toast = (t: string) => setStatus(t);
/** Read out by screen readers. */
function announce(t: string): void { const a = $('t-announce'); a.textContent = ''; a.textContent = t; }
/** A desktop notification while the window is not in front. */
function notify(item: TeamsItem): void {
  if (document.hasFocus() && document.visibilityState === 'visible') return;
  teamsNotify(item);
}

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

// ---- joining the live event (teams-common) ----

async function joinWindow(path: '/event/join' | '/event/join-vaunt'): Promise<void> {
  await joinEventWindow(path, toast);
  await load();
}

/** After a connect: the sprint when one is at hand, else the VAUNT window when the session is live. */
async function joinLiveEvent(): Promise<void> {
  await load();
  await joinLive(toast);
  await load();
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
  const pick = await chooseFromList('Connect', 'Team', labels);
  if (pick === null) return;
  await connectTo(state.known[labels.indexOf(pick)]);
}

async function connectTo(team: Known): Promise<void> {
  setStatus('Connecting...');
  const r = await post('/join', { code: team.code });
  if (!r.success) { setStatus(r.message || 'Could not join the team.'); await load(); return; }
  setStatus(`Connected to ${r.team}`);
  announce(`Connected to ${r.team}`);
  await joinLiveEvent();
}

async function join(): Promise<void> {
  const v = await promptFields('Join a team', 'Enter the team code a teammate shared with you.',
    [{ id: 'code', label: 'Team code', required: true, upper: true, placeholder: 'K7QX2M', maxLength: 8 }], ['Join', 'Cancel']);
  if (!v) return;
  setStatus('Joining...');
  const r = await post('/join', { code: v.code.trim().toUpperCase() });
  if (!r.success) { setStatus(r.message || 'Could not join the team.'); return; }
  setStatus(`Joined ${r.team}`);
  announce(`Joined ${r.team}`);
  await joinLiveEvent();
}

async function create(): Promise<void> {
  const v = await promptFields('New team', 'Name the team and the station callsign it signs.',
    [{ id: 'name', label: 'Team name', required: true, maxLength: 32 }, { id: 'station', label: 'Station', required: true, upper: true, maxLength: 12 }], ['Create', 'Cancel']);
  if (!v) return;
  const ok = await messageBox('New team', `Every member's QSOs will be signed ${v.station.toUpperCase()}. This cannot be changed later.`, ['Create', 'Cancel']);
  if (ok !== 'Create') return;
  const r = await post('/create', { name: v.name, station: v.station });
  if (!r.success) { setStatus(r.message || 'Could not create the team.'); return; }
  await messageBox('Team created', `${r.team}: share the join code ${r.code} with your teammates.`, ['OK'], copyButton(r.code ?? ''));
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

function copyButton(code: string): HTMLElement {
  const b = el('button', { type: 'button', class: 't-copy', text: 'Copy' });
  b.addEventListener('click', () => {
    void navigator.clipboard?.writeText(code).then(() => announce('Team code copied'), () => setStatus('Could not copy the code.'));
  });
  return b;
}

/** Every known team (the connected one first) with its code, members and actions. */
async function manage(): Promise<void> {
  if (!state) return;
  const s = state;
  const box = el('div', { id: 't-manage-box' });
  let after: (() => Promise<void>) | null = null;
  const act = (fn: () => Promise<void>) => () => {
    after = fn;
    (box.closest('.modal')?.querySelector('.modal-buttons button') as HTMLButtonElement | null)?.click();
  };
  const teams = [...s.known].sort((a, b) => Number(b.code === s.code && s.connected) - Number(a.code === s.code && s.connected));
  if (teams.length === 0) box.append(el('p', { text: 'You are not on any team yet.' }));
  for (const k of teams) {
    const here = s.connected && k.code === s.code;
    const sec = el('section', { class: 't-manage-team' },
      el('h3', { text: `${k.name || k.code}${here ? ' (connected)' : ''}` }),
      el('div', { text: `Station: ${k.station || '--'}` }),
      el('div', {}, `Join code: ${k.code} `, copyButton(k.code)),
      el('p', { class: 'hint', text: 'Share the join code with teammates so they can join the team.' }));
    if (here) {
      if (s.teamLogPath) sec.append(el('div', { text: `Team log: ${s.teamLogPath}` }));
      const ul = el('ul', { class: 't-members' });
      for (const m of s.members) {
        const li = el('li', {}, `${m.call}${m.name ? ' ' + m.name : ''}${m.self ? ' (you)' : ''} `);
        if (!m.self) {
          const rm = el('button', { type: 'button', class: 't-remove', text: 'Remove' });
          rm.addEventListener('click', act(async () => {
            const c = await messageBox('Remove teammate', `Remove ${m.call} from ${s.team}?`, ['Remove', 'Cancel']);
            if (c !== 'Remove') return;
            const r = await post('/evict', { call: m.call });
            setStatus(r.success ? (r.message || `Removed ${m.call}.`) : (r.message || `Could not remove ${m.call}.`));
            await load();
          }));
          li.append(rm);
        }
        ul.append(li);
      }
      sec.append(ul);
    }
    const row = el('div', { class: 'buttons' });
    const conn = el('button', { type: 'button', text: here ? 'Connected' : 'Connect', disabled: here });
    conn.addEventListener('click', act(() => connectTo(k)));
    const leave = el('button', { type: 'button', text: 'Leave Team' });
    leave.addEventListener('click', act(async () => {
      const c = await messageBox('Leave Team', `Leave "${k.name || k.code}"? Rejoining needs the team code.`, ['Leave Team', 'Cancel']);
      if (c !== 'Leave Team') return;
      const r = await post('/leave-team', { code: k.code });
      setStatus(r.message || '');
      await load();
    }));
    row.append(conn, leave);
    sec.append(row);
    box.append(sec);
  }
  const foot = el('div', { class: 'buttons' });
  const nt = el('button', { type: 'button', id: 't-manage-create', text: 'New Team' });
  nt.addEventListener('click', act(create));
  foot.append(nt);
  if (s.teamsDir) {
    const of = el('button', { type: 'button', text: 'Open Teams Folder' });
    of.addEventListener('click', () => void post('/folder/open').then((r) => { if (!r.success) setStatus(r.message || ''); }));
    foot.append(of);
  }
  box.append(foot);
  await messageBox('Manage Teams', '', ['Close'], box);
  if (after) await (after as () => Promise<void>)();
}

const modes = ['', 'run', 'sp'];
$('t-connect').addEventListener('click', () => void connect());
$('t-join').addEventListener('click', () => void join());
$('t-manage').addEventListener('click', () => void manage());
$('t-close').addEventListener('click', () => window.close());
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
  const to = tab;
  const r = to === 'Team' ? await post('/chat', { text }) : await post('/dm', { to, text });
  if (r.success) {
    drafts.delete(to);
    if (tab === to) input.value = '';
  } else setStatus(r.message || 'Not sent.');
}
$('t-send').addEventListener('click', () => void send());
$<HTMLInputElement>('t-input').addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); void send(); } });
$<HTMLInputElement>('t-input').addEventListener('input', (e) => { drafts.set(tab, (e.target as HTMLInputElement).value); });

/** Shows another message tab, keeping the draft of the one left. */
function showTab(name: string): void {
  const input = $<HTMLInputElement>('t-input');
  drafts.set(tab, input.value);
  tab = name;
  input.value = drafts.get(name) ?? '';
  if (name === 'Team') teamUnread = 0;
  seeTab();
  render();
}

function peerOf(m: DM): string { return (m.own || m.failed ? m.to : m.from).toUpperCase(); }

/** Adds a message once, whichever way it came (the state or a websocket message). */
function addDM(m: DM): boolean {
  if (shownIds.has(m.id)) return false;
  shownIds.add(m.id);
  const peer = peerOf(m);
  const list = dmLines.get(peer) ?? [];
  list.push(m);
  if (list.length > 500) list.shift();
  dmLines.set(peer, list);
  if (m.live && !m.seen && (m.failed || !m.own)) {
    const text = m.failed ? `Not delivered: ${m.text}` : `Direct message from ${m.from}: ${m.text}`;
    announce(text);
    if (!m.failed) notify({ kind: 'dm', call: m.from, text: m.text });
  }
  return true;
}

const dmUnread = (name: string) => (dmLines.get(name) ?? []).filter((m) => m.live && !m.seen && (m.failed || !m.own)).length;

function renderTabs(): void {
  const tabs = $('t-tabs');
  clear(tabs);
  for (const name of ['Team', ...dmLines.keys()]) {
    const unread = name === 'Team' ? teamUnread : dmUnread(name);
    const b = el('button', { type: 'button', role: 'tab', 'data-tab': name, 'aria-selected': String(name === tab), text: unread ? `${name} (${unread})` : name });
    b.addEventListener('click', () => showTab(name));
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

const chatKey = (l: Line) => `${l.ts}\u0000${l.call}\u0000${l.text}`;

/** New team lines: counted while another tab is shown, read out and notified. */
function noteChat(lines: Line[], first: boolean): void {
  for (const l of lines) {
    const k = chatKey(l);
    if (seenChat.has(k)) continue;
    seenChat.add(k);
    if (first || (state && l.call.toUpperCase() === state.operator.toUpperCase() && !l.system)) continue;
    if (tab !== 'Team') teamUnread++;
    announce(l.system ? l.text : `Team chat from ${l.call}: ${l.text}`);
    notify({ kind: l.system ? 'system' : 'chat', call: l.call, text: l.text });
  }
}

const TRAIL = /[.,;:!?)\]}'"]+$/;

/** The text with https links that open in the system browser and teammates' calls and names marked. */
function richText(text: string): (Node | string)[] {
  const marks = new Set<string>();
  for (const m of state?.members ?? []) {
    if (m.self) continue;
    marks.add(m.call.toUpperCase());
    if (m.name) marks.add(m.name.toUpperCase());
  }
  const out: (Node | string)[] = [];
  for (const part of text.split(/(\s+)/)) {
    if (!part) continue;
    if (part.startsWith('https://')) {
      const t = TRAIL.exec(part);
      const core = t ? part.slice(0, t.index) : part;
      let url: URL | null = null;
      try { url = new URL(core); } catch { url = null; }
      if (url && url.protocol === 'https:') {
        const href = url.href;
        const a = el('a', { href, text: core, rel: 'noreferrer' });
        a.addEventListener('click', (e) => { e.preventDefault(); void api('POST', '/window/open-url', { url: href, system: true }).catch((err) => setStatus(errorText(err))); });
        out.push(a);
        if (t) out.push(t[0]);
        continue;
      }
    }
    const word = part.replace(/^[^\p{L}\p{N}/]+|[^\p{L}\p{N}/]+$/gu, '').toUpperCase();
    out.push(word && marks.has(word) ? el('mark', { text: part }) : part);
  }
  return out;
}

function reply(call: string): void {
  const m = state?.members.find((x) => x.call.toUpperCase() === call.toUpperCase());
  const input = $<HTMLInputElement>('t-input');
  input.value = `${m?.name ? m.name + ' ' : ''}${call}: ${input.value}`.slice(0, 512);
  drafts.set(tab, input.value);
  input.focus();
}

function renderMessages(): void {
  const ul = $('t-messages');
  clear(ul);
  const items: Line[] = tab === 'Team'
    ? (state?.chat ?? [])
    : (dmLines.get(tab) ?? []).map((d) => ({ call: d.failed ? '' : d.from, text: d.failed ? `Not delivered: ${d.text}` : d.text, ts: d.ts, system: !!d.failed }));
  const me = state?.operator.toUpperCase() ?? '';
  for (const l of [...items].reverse()) {
    const li = el('li', { class: l.system ? 'system' : '' }, el('span', { class: 'time', text: stamp(l.ts) }), ' ');
    if (!l.system) li.append(el('b', { text: l.call }), ' ');
    li.append(...richText(l.text));
    if (tab === 'Team' && !l.system && l.call.toUpperCase() !== me) {
      const b = el('button', { type: 'button', class: 't-reply', text: 'Reply' });
      b.addEventListener('click', () => reply(l.call));
      li.append(' ', b);
    }
    ul.append(li);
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
  settleFocusHome();  // the buttons the state leaves usable

  const body = $('t-roster-body');
  clear(body);
  if (!s.connected) {
    const hint = s.known.length > 0 ? 'Press Connect to rejoin a team you know.' : 'Join a team with its code, or create a new team.';
    body.append(el('tr', {}, el('td', { colspan: '10', text: hint })));
  }
  const catching = s.session !== null && !s.qsoDataCurrent;
  for (const m of s.members) {
    const dmBtn = m.self ? null : el('button', { type: 'button', text: 'DM' });
    dmBtn?.addEventListener('click', () => { const c = m.call.toUpperCase(); if (!dmLines.has(c)) dmLines.set(c, []); showTab(c); });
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
  const latest = s.unread?.latest;
  $('t-news').hidden = view !== 'progress' || !latest;
  $('t-news').textContent = latest ? (latest.kind === 'system' ? latest.text : `${latest.call}: ${latest.text}`) : '';
}

/** The team's sprint score, as the sprint scorer computed it (themes included). */
function scoreTable(sc: any): HTMLElement {
  const n = (v: unknown) => Number(v ?? 0).toLocaleString('en-US');
  const rows: [string, string][] = [['QSOs', n(sc?.qsoCount)]];
  if (sc?.sprintType !== 'MIV') {
    rows.push(['Multipliers', n(sc?.multiplierCount)], ['Bonus points', n(sc?.bonusPoints)]);
    if (sc?.themeName) rows.push([`Theme (${sc.themeName})`, sc.themeManualOnly ? 'score manually' : n(sc.themeBonusPoints)]);
    if (sc?.bonusCall) rows.push(['Bonus station', String(sc.bonusCall)]);
  }
  rows.push(['Score', n(sc?.total)]);
  return el('table', { class: 'grid', id: 't-score' },
    el('tbody', {}, ...rows.map(([k, v]) => el('tr', {}, el('th', { text: k }), el('td', { text: v })))));
}

async function loadBoard(): Promise<void> {
  const id = ++boardReq;
  const box = $('t-board');
  try {
    const b = await api<TeamScoreboard>('GET', '/teams/scoreboard');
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
      box.append(scoreTable(b.scoreboard));
    }
    if (b.stale) box.append(el('p', { text: 'The team log is not open here; this may not be current.' }));
  } catch (e) {
    if (id === boardReq) { clear(box); box.append(el('p', { text: `Could not load the progress view: ${errorText(e)}` })); }
  }
}

let firstState = true;
function apply(s: State): void {
  const prev = state;
  const teamChanged = prev !== null && prev.code !== s.code;
  state = s;
  if (teamChanged) {
    dmLines.clear(); shownIds.clear(); drafts.clear(); seenChat.clear(); teamUnread = 0;
    tab = 'Team'; $<HTMLInputElement>('t-input').value = '';
  }
  if (prev && !teamChanged) {
    const was = new Map(prev.members.map((m) => [m.call, m.online]));
    for (const m of s.members) {
      if (m.self || !was.has(m.call) || was.get(m.call) === m.online) continue;
      announce(`${m.call} is ${m.online ? 'online' : 'offline'}`);
    }
  }
  noteChat(s.chat, prev === null || teamChanged);
  let fresh = false;  // a new message on the tab shown
  for (const d of [...s.dms, ...pendingDMs.splice(0)]) if (addDM(d) && tab !== 'Team' && peerOf(d) === tab) fresh = true;
  if (fresh) seeTab();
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
  ws.on(type, (d) => {
    if (!state) { pendingDMs.push(d as DM); return; }
    if (!addDM(d as DM)) return;
    if (tab !== 'Team' && tab === peerOf(d as DM)) seeTab();
    render();
  });
}
ws.on('teams-show-tab', (d) => {
  const t = d?.tab;
  if (t === 'connect') { if (state && !state.connected) void (state.known.length > 0 ? connect() : join()); }
  else if (t === 'manage') void manage();
  else { view = t === 'progress' ? 'progress' : 'team'; render(); if (view === 'progress') void loadBoard(); }
});
ws.on('server-boot', () => void load());
setInterval(render, 15000);

ws.connect();
void load();
