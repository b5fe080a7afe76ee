// The main window: menus, the paged log table, search, selection, file operations and exit.
import {
  $, el, api, errorText, messageBox, promptFields, initPage, beacon, clear, formatWithCommas, chooseFile, applyTheme, isDark, returnFocus,
} from '../shared';
import { appNow, showRestarted } from '../shared';
import type {
  AddVELTNumbers, Export, FolderOpen, LoadResult, LogChanges, LogPage, LogPath, LogSearch, MergeResult, QSODeletion, QSORevert, QSORow, RecentFiles, RowIDs,
  Stats, Version,
} from '../shared/replies';
import { openWindow, windowHandOff } from '../window-manager';
import { showRowMenu, rowMenuOpen } from './row-menu';
import { showGridSquares, editBonusStation, addEventTags, resourceLinks, openResource } from './main-tools';
import { entryWindowFor, launchLogEntry } from '../logentry-launcher';
import { sessionsLine } from './sessions';
import { sprintBanner } from './sprint-banner';
import { showUpcomingEvents } from './event-popup';
import { rosterNotice } from './roster-notice';
import { changesSentence, nextSort, searchText, mainTitle, orderedColumns, columnWidth, Column, Changes } from './main-rules';

const PAGE = 200;
const ROW_H = 22;
const ADIF_FILTER = '*.adi;*.adif';
const page = initPage('main');
const ws = page.ws;
// Left open while the program was restarted, this window speaks for no run: it says so rather
// than reloading into a second main window, and closing it ends nothing.
ws.onRestart = () => { ws.close(); showRestarted(reloadPage); };
// Nor do its shortcut keys reach its menus any more (the browser's own keys still work).
window.addEventListener('keydown', (e) => { if (ws.restarted) e.stopImmediatePropagation(); }, true);
// The exit request names the run this window belongs to.
function exitBody(): { bootID?: string } { return ws.bootID ? { bootID: ws.bootID } : {}; }

// ---- state ----
let settings: any = {};
let logGen: number | null = null;
let filePath = '';
let total = 0;
let unsaved = false;
let fileModTime = '';
let aleHasData = false;
let sort = { field: 'date', order: 'asc' };
const pages = new Map<number, QSORow[]>();
const inflight = new Map<number, Promise<void>>();
let fetchEpoch = 0;
/** The chosen rows by row id, each with the position it was last seen at (only where it is
 * looked for first): positions move as QSOs come in, an id stays with its QSO. */
const selected = new Map<number, number>();
let anchorId = 0, anchorPos = -1, cursor = -1;
const isSelected = (q: any) => !!q?.rowId && selected.has(Number(q.rowId));
let searchRow: number | null = null;
let wrapNext = false, wrapPrev = false;
let columns: { col: Column; visible: boolean }[] = orderedColumns(null, null);
let batch: { rows: number[]; pos: number; resolve: (() => void) | null } | null = null;

// ---- layout ----
const statusEl = el('div', { class: 'status-line', id: 'status', role: 'status', 'aria-live': 'polite' });
const pathEl = el('span', { id: 'log-path', class: 'data', text: 'None' });
const countEl = el('span', { id: 'qso-count', text: '0 QSOs' });
const statsEl = el('span', { id: 'stats-line', class: 'muted' });
const clockEl = el('span', { id: 'utc-clock', class: 'data' });
const table = el('table', { class: 'log', id: 'log-table', role: 'grid', 'aria-rowcount': '0', 'aria-multiselectable': 'true' });
const thead = el('thead', { role: 'rowgroup' });
const tbody = el('tbody', { role: 'rowgroup' });
const widthStyle = el('style', { id: 'column-widths' });
document.head.append(widthStyle);
table.append(thead, tbody);
const scroller = el('div', { class: 'table-scroll', id: 'table-scroll', tabindex: '0', 'data-focus-home': '' }, table);
const sessions = sessionsLine(() => void openWindow(ws, '/recoversession.html'));
let sessionsTimer: ReturnType<typeof setTimeout> | null = null;
/** Reads the sessions-folder line again soon (a change of the log may have started a session). */
function refreshSessionsSoon(): void {
  if (sessionsTimer) clearTimeout(sessionsTimer);
  sessionsTimer = setTimeout(() => { sessionsTimer = null; void sessions.refresh(); }, 500);
}

const sprint = sprintBanner(ws, (t, kind) => status(t, kind));

// 'recent': the recent logs, read again each time the File menu opens.
type Item = { label: string; act?: () => void; key?: string; disabled?: boolean; id?: string } | '-' | 'recent';
const MENUS: [string, Item[]][] = [
  ['File', [
    { label: 'New Log', key: 'Ctrl+N', act: () => void newLog(), id: 'm-new' },
    { label: 'Open Log...', key: 'Ctrl+O', act: () => void openLog(), id: 'm-open' }, 'recent',
    { label: 'Close Log', act: () => void closeLog(), id: 'm-close' },
    { label: 'Recover from Session...', act: () => void openWindow(ws, '/recoversession.html'), id: 'm-recover-session' }, '-',
    { label: 'Save Log', key: 'Ctrl+S', act: () => void saveLog(), id: 'm-save' },
    { label: 'Save Log As...', key: 'Ctrl+Shift+S', act: () => void saveAs(), id: 'm-saveas' },
    { label: 'Save Selected As...', act: () => void saveSelected(), id: 'm-save-selected' },
    { label: 'Export to Delimited Text File...', act: () => void exportDelimited(), id: 'm-export' },
    { label: 'Merge ADIF File Into Current Log...', act: () => void merge(), id: 'm-merge' }, '-',
    { label: 'Exit', key: 'Ctrl+Q', act: () => void exitApp(), id: 'm-exit' },
  ]],
  ['Radio', [{ label: 'Setup...', act: () => void openWindow(ws, '/radiosetup.html'), id: 'm-radio-setup' }, { label: 'Connect', act: () => void toggleRadio(), id: 'm-radio-connect' }]],
  ['Tools', [
    { label: 'Jumbrel Month...', act: () => void openWindow(ws, '/jum.html'), id: 'm-jum' },
    { label: 'QSO Stats...', act: () => void openWindow(ws, '/qsostats.html') },
    { label: 'SPC Details...', act: () => void openWindow(ws, '/spcdetails.html') },
    { label: 'Team...', act: () => void openWindow(ws, '/teams.html'), id: 'm-teams' },
    { label: 'Skimmer...', act: () => void openWindow(ws, '/skimmer.html'), id: 'm-skimmer' },
    { label: 'GridSquare Details...', act: () => void showGridSquares(), id: 'm-gridsquares' },
    { label: 'Monthly Vaunt Counts...', act: () => void openWindow(ws, '/vaunt.html') },
    { label: 'Quiver Counts...', act: () => void openWindow(ws, '/awards.html?dialog=qvr'), id: 'm-quiver' },
    { label: 'Palaver Counts...', act: () => void openWindow(ws, '/awards.html?dialog=palaver'), id: 'm-palaver' },
    { label: 'Award Applications...', key: 'Ctrl+G', act: () => void openWindow(ws, '/awards.html'), id: 'm-awards' },
    { label: 'Award Progress...', act: () => void openWindow(ws, '/progress.html'), id: 'm-progress' }, '-',
    { label: 'Show All Windows', act: () => ws.send('focus-all-windows') },
    { label: 'Reset Windows', act: () => void resetWindows() }, '-',
    { label: 'Bonus/Special Event Station Logging...', act: () => void editBonusStation(status, logChanged), id: 'm-bonus-station' },
    { label: 'Add VELT Numbers to Log...', act: () => void addVELTNumbers(), id: 'm-add-velt' },
    { label: 'Add VELT Event Tags to Log...', act: () => void addEventTags(status, logChanged), id: 'm-event-tags' },
    { label: 'Fill Grid Squares from QRZ...', act: () => void fillGrids(), id: 'm-fill-grids' },
    { label: 'Recover Missing QSOs...', act: () => void openWindow(ws, '/recover.html'), id: 'm-recover' },
    { label: 'Update Membership Data', act: () => void updateMembership(), id: 'm-update-membership' },
  ]],
  ['Sprint', [{ label: 'Join Sprint', act: sprint.join, id: 'm-sprint-join' }, { label: 'Leave Sprint', act: sprint.leave, id: 'm-sprint-leave' }, { label: 'Multi Operator', act: () => void openWindow(ws, '/teams.html'), id: 'm-multi-op' }, { label: 'View Sprint Results...', act: () => void openWindow(ws, '/sprint-submit.html') }, { label: 'View Previous Events', act: () => void openWindow(ws, '/sprint-history.html') }, { label: 'View Upcoming Events...', act: () => void openWindow(ws, '/events.html') }, { label: 'Manage Events...', act: () => void openWindow(ws, '/event-preferences.html') }]],
  ['Resources', resourceLinks(null).map(({ label }) => ({ label, act: () => void openResource(label) }))],
  ['Settings', [{ label: 'Settings...', key: 'Ctrl+,', act: () => void openWindow(ws, '/settings.html') }]],
  ['Help', [
    { label: "User's Guide", act: () => void openWindow(ws, '/userguide.html'), id: 'm-userguide' },
    { label: "What's New", act: () => void openWindow(ws, '/whatsnew.html'), id: 'm-whatsnew' },
    { label: 'Accessibility Features', act: () => void openWindow(ws, '/accessibility.html'), id: 'm-accessibility' },
    { label: 'Config Details', act: openConfigDetails, id: 'm-config-details' }, '-',
    { label: 'Run Diagnostic Check', act: () => void runDiagnostics(), id: 'm-diagnostics' },
    { label: 'Enable Debug Logging', act: () => void toggleDebugLogging(), id: 'm-debug-logging' },
    { label: 'View Debug Logs', act: () => void viewDebugLogs(), id: 'm-debug-logs' },
    { label: 'Check for Updates', act: () => void checkForUpdates(), id: 'm-check-updates' },
    { label: 'About VeltLogger v2', act: () => void showAbout(), id: 'm-about' }]],
];

/** After a tool changed the open log: its rows, title and statistics again. */
function logChanged(): void { void refreshLog(); void refreshState(); void refreshStats(); }

/** Radio > Connect: disconnects a connected radio, else connects the active configuration. */
async function toggleRadio(): Promise<void> {
  try {
    if ((await api('GET', '/radio/status'))?.connected) { await api('POST', '/radio/disconnect'); return; }
    const id = (await api('GET', '/radio/configs'))?.activeId ?? '';
    if (!id) { await openWindow(ws, '/radiosetup.html'); return; }
    await api('POST', '/radio/connect', { configId: id });
  } catch (e) { await messageBox('Radio', errorText(e)); }
}

/** About names the version the program reports, the one its written logs carry. */
async function showAbout(): Promise<void> {
  let version = '';
  try { version = (await api<Version>('GET', '/version'))?.version ?? ''; } catch { /* shown without it */ }
  // The last update check's result, with the matching download when a newer release exists.
  let update: any = null;
  try { update = await api('GET', '/update/status'); } catch { /* shown without it */ }
  const url = update?.available ? await downloadFor(update) : '';
  const line = update?.available ? `\n\nVeltLogger ${update.latestVersion ?? ''} is available` + (update.latestDate ? ` (released ${update.latestDate}).` : '.') : '';
  const b = await messageBox('About', `VeltLogger v2${version ? `\nVersion ${version}` : ''}\nA logbook for VELT members.${line}`,
    ['OK', ...(url ? ['Download'] : []), 'Config Details']);
  if (b === 'Config Details') openConfigDetails();
  else if (b === 'Download') {
    try { await api('POST', '/window/open-url', { url, system: true }); } catch (e) { await messageBox('About', 'Could not open the download: ' + failureText(e)); }
  }
}

/** The text of a failed request without its "HTTP 500: " lead. */
function failureText(e: unknown): string { return errorText(e).replace(/^HTTP \d+: /, '').trim(); }

/** Puts text on the clipboard: the clipboard interface, else the older copy command. */
async function copyText(text: string): Promise<boolean> {
  try { await navigator.clipboard.writeText(text); return true; } catch { /* try the older way */ }
  const area = el('textarea', {}) as HTMLTextAreaElement;
  area.style.position = 'fixed';
  area.style.left = '-9999px';
  area.value = text;
  document.body.append(area);
  area.select();
  const ok = document.execCommand('copy');
  area.remove();
  return ok;
}

/** Help > Run Diagnostic Check: the report's text in a dialog, with copy and (when logged) the logs folder. */
async function runDiagnostics(): Promise<void> {
  status('Running diagnostic check...');
  let r: any;
  try { r = await api('POST', '/debug/diagnostics', {}, { timeoutMs: 120000 }); } catch (e) {
    status('');
    await messageBox('Diagnostic Check', 'The diagnostic check failed: ' + failureText(e));
    return;
  }
  const checks: any[] = Array.isArray(r?.checks) ? r.checks : [];
  const count = (s: string) => checks.filter((c) => c?.status === s).length;
  status(`Diagnostic check: ${count('pass')} passed, ${count('warn')} warnings, ${count('fail')} failed`);
  const report = el('pre', { class: 'diag-report', id: 'diag-report', tabindex: '0' });
  report.textContent = String(r?.text ?? '');
  const where = r?.logged && r?.logPath ? `The report was also written to ${r.logPath}.` : 'The report was not written to a log file.';
  const buttons = ['Copy Report', ...(r?.logged ? ['Open Logs Folder'] : []), 'Close'];
  let lead = where;
  for (;;) {
    const b = await messageBox('Diagnostic Check', lead, buttons, report);
    if (b === 'Copy Report') {
      lead = (await copyText(report.textContent ?? '')) ? 'Report copied to clipboard.' : 'Failed to copy the report.';
      continue;
    }
    if (b === 'Open Logs Folder') await viewDebugLogs();
    return;
  }
}

let debugLogging = false;
/** Shows the debug-logging item as "Disable Debug Logging" while the log file is open. */
function showDebugLogging(on: boolean): void {
  debugLogging = on;
  const item = document.getElementById('m-debug-logging');
  if (!item) return;
  (item.firstElementChild as HTMLElement).textContent = on ? 'Disable Debug Logging' : 'Enable Debug Logging';
}
async function refreshDebugLogging(): Promise<void> {
  try { showDebugLogging(!!(await api('GET', '/debug/logging'))?.enabled); } catch { /* keeps the last known state */ }
}

/** Help > Enable/Disable Debug Logging. */
async function toggleDebugLogging(): Promise<void> {
  const want = !debugLogging;
  try {
    const r = await api('POST', '/debug/logging', { enabled: want });
    showDebugLogging(!!r?.enabled);
    if (r?.success === false) {
      await messageBox('Debug Logging', `Could not ${want ? 'enable' : 'disable'} debug logging: ${r?.message ?? ''}`);
      return;
    }
    status(want ? `Debug logging enabled. Log folder: ${r?.logDir ?? ''}` : 'Debug logging disabled');
  } catch (e) {
    await messageBox('Debug Logging', `Could not ${want ? 'enable' : 'disable'} debug logging: ${failureText(e)}`);
    void refreshDebugLogging();
  }
}

/** Help > View Debug Logs: the logs folder in the system's file manager. */
async function viewDebugLogs(): Promise<void> {
  try {
    const r = await api<FolderOpen>('POST', '/debug/logs/open-folder');
    status(`Opened the logs folder: ${r?.filePath ?? ''}`);
  } catch (e) {
    // The desktop could not open the folder: where it is, so that it can be opened by hand.
    const why = failureText(e);
    const dir = why.startsWith('Could not open folder') ? String((await api('GET', '/debug/logging').catch(() => null))?.logDir ?? '') : '';
    await messageBox('View Debug Logs', dir ? `Could not open the logs folder: ${dir}\n${why}` : why);
  }
}

const updateButton = el('button', { type: 'button', id: 'btn-update', class: 'hidden', text: 'Update Available', title: 'A newer version of VeltLogger is available' });
let updateResult: any = null;
let updateNoticeShown = false;
/** Notes an available update: the toolbar's button, and the status line once. */
function noteUpdate(r: any): void {
  if (!r?.available) return;
  updateResult = r;
  updateButton.classList.remove('hidden');
  if (!updateNoticeShown) { updateNoticeShown = true; status(`VeltLogger ${r.latestVersion ?? ''} is available`); }
}

/** The download for this machine: the platform (and variant) key of the manifest's downloads, else the download page. */
async function downloadFor(r: any): Promise<string> {
  let platform = '', variant = '';
  try { const v = await api<Version>('GET', '/version'); platform = v?.platform ?? ''; variant = v?.platformVariant ?? ''; } catch { /* the page */ }
  const d = r?.downloads && typeof r.downloads === 'object' ? r.downloads : {};
  const key = variant ? `${platform}-${variant}` : platform;
  return (key && typeof d[key] === 'string' && d[key]) || r?.downloadURL || '';
}

/** The dialog of an available update, with its release notes and the download. */
async function showUpdate(r: any): Promise<void> {
  const notes = el('pre', { class: 'release-notes', id: 'release-notes' });
  notes.textContent = String(r?.releaseNotes ?? '');
  const text = `VeltLogger ${r?.latestVersion ?? ''} is available` + (r?.latestDate ? ` (released ${r.latestDate}).` : '.');
  const url = await downloadFor(r);
  const b = await messageBox('Update Available', text, url ? ['Download', 'Close'] : ['Close'], r?.releaseNotes ? notes : undefined);
  if (b === 'Download' && url) {
    try { await api('POST', '/window/open-url', { url, system: true }); } catch (e) { await messageBox('Update Available', 'Could not open the download: ' + failureText(e)); }
  }
}

/** Help > Check for Updates. */
async function checkForUpdates(): Promise<void> {
  status('Checking for updates...');
  let r: any;
  try { r = await api('POST', '/update/check', {}, { timeoutMs: 60000 }); } catch (e) { r = { available: false, error: failureText(e) }; }
  status('');
  if (r?.error) { await messageBox('Check for Updates', 'Could not check for updates: ' + r.error); return; }
  if (r?.available) { noteUpdate(r); await showUpdate(r); return; }
  let version = '';
  try { version = (await api<Version>('GET', '/version'))?.version ?? ''; } catch { /* shown without it */ }
  await messageBox('Check for Updates', `You are running the latest version of VeltLogger${version ? ` (${version})` : ''}.`);
}

function openConfigDetails(): void { void openWindow(ws, '/config-details.html', 680, 420); }

// ---- recent logs (File menu): each opens through the unsaved-changes check; × or Delete forgets it ----
const recentList = el('div', { role: 'group', 'aria-label': 'Recent logs', id: 'recent-logs' });
let recentShown = '';
async function refreshRecent(): Promise<void> {
  let files: string[] = [];
  try { files = ((await api<RecentFiles>('GET', '/files/recent'))?.files ?? []).filter((f: unknown) => typeof f === 'string'); } catch { return; }
  const key = JSON.stringify(files);
  if (key === recentShown) return;
  recentShown = key;
  const focused = recentList.contains(document.activeElement) ? [...recentList.querySelectorAll('.menu-item')].indexOf(document.activeElement as Element) : -1;
  clear(recentList);
  if (files.length === 0) {
    recentList.append(el('button', { type: 'button', role: 'menuitem', class: 'menu-item', disabled: true, id: 'm-recent-none' }, el('span', { text: 'No recent logs' })));
    return;
  }
  files.forEach((path, i) => {
    const name = path.split(/[\\/]/).pop() || path;
    const item = el('button', { type: 'button', role: 'menuitem', class: 'menu-item recent-file', id: `m-recent-${i}`, title: path,
      'aria-keyshortcuts': 'Delete', 'aria-description': `${path}. Delete removes it from the recent logs.` },
    el('span', { text: `${i + 1} ${name}` }));
    const remove = el('button', { type: 'button', class: 'menu-remove', tabindex: '-1', text: '\u00d7', title: 'Remove from the recent logs', 'aria-label': `Remove ${name} from the recent logs` });
    item.addEventListener('click', () => { leaveMenus(); void openLog(path); });
    item.addEventListener('keydown', (e) => { if (e.key === 'Delete') { e.preventDefault(); e.stopPropagation(); void forgetRecent(path); } });
    remove.addEventListener('click', (e) => { e.stopPropagation(); void forgetRecent(path); });
    recentList.append(el('div', { class: 'recent-row' }, item, remove));
  });
  if (focused >= 0) (recentList.querySelectorAll<HTMLElement>('.menu-item')[Math.min(focused, files.length - 1)] ?? menuLists[0]).focus();
}
async function forgetRecent(path: string): Promise<void> {
  try { await api('DELETE', '/files/recent', { path }); } catch (e) { status('Error: ' + errorText(e), 'error'); }
  await refreshRecent();
}

// The letter of each menu that Alt opens it with (underlined in its name).
const ACCESS: Record<string, string> = { File: 'F', Radio: 'R', Tools: 'T', Sprint: 'P', Resources: 'E', Settings: 'S', Help: 'H' };
const menuTops: HTMLButtonElement[] = [];
const menuLists: HTMLElement[] = [];
// Where the focus was before it entered the menu bar: leaving the menus gives it back there.
let focusBeforeMenus: HTMLElement | null = null;
/** Whether a key comes from the menu bar, whose keys belong to the menus and not to the table. */
function fromMenus(e: Event): boolean { return !!(e.target as HTMLElement | null)?.closest?.('#menubar'); }
/** A key with Ctrl, Alt or Meta: the window's shortcuts and the other menus' letters, handled by the document. */
function withModifier(e: KeyboardEvent): boolean { return e.ctrlKey || e.altKey || e.metaKey; }
function buildMenus(): HTMLElement {
  const bar = el('nav', { class: 'menubar', role: 'menubar', id: 'menubar', 'aria-label': 'Menu (F10)' });
  bar.addEventListener('focusin', (e) => {
    const from = e.relatedTarget;
    if (from instanceof HTMLElement && bar.contains(from)) return;
    focusBeforeMenus = from instanceof HTMLElement ? from : null;
  });
  MENUS.forEach(([name, items], m) => {
    const list = el('div', { class: 'menu-list hidden', role: 'menu', 'aria-label': name });
    for (const it of items) {
      if (it === '-') { list.append(el('div', { class: 'menu-sep', role: 'separator' })); continue; }
      if (it === 'recent') { list.append(recentList); continue; }
      const b = el('button', { type: 'button', role: 'menuitem', class: 'menu-item', id: it.id, disabled: it.disabled || !it.act,
        title: it.disabled ? 'Not available in this version' : '' },
      el('span', { text: it.label }), el('span', { class: 'menu-key', text: it.key ?? '' }));
      b.addEventListener('click', () => { leaveMenus(); it.act?.(); });
      list.append(b);
    }
    const letter = ACCESS[name] ?? '';
    const at = name.toUpperCase().indexOf(letter);
    const top = el('button', { type: 'button', class: 'menu-top', role: 'menuitem', 'aria-haspopup': 'true', 'aria-expanded': 'false',
      'aria-keyshortcuts': letter ? `Alt+${letter}` : undefined, 'data-menu': name },
    name.slice(0, at), el('u', { text: name.charAt(at) }), name.slice(at + 1));
    top.addEventListener('click', (e) => {
      e.stopPropagation();
      if (list.classList.contains('hidden')) openMenu(m); else { closeMenus(); top.focus(); }
    });
    top.addEventListener('keydown', (e) => {
      if (withModifier(e) || e.key === 'Tab' || e.key === 'F10') return;
      // Every other key on a menu's name is the menu bar's: none reaches the table.
      e.preventDefault(); e.stopPropagation();
      if (e.key === 'ArrowDown' || e.key === 'Enter' || e.key === ' ') openMenu(m);
      else if (e.key === 'ArrowUp') openMenu(m, 'last');
      else if (e.key === 'ArrowRight' || e.key === 'ArrowLeft') menuTops[(m + (e.key === 'ArrowRight' ? 1 : -1) + MENUS.length) % MENUS.length].focus();
      else if (e.key === 'Home') menuTops[0].focus();
      else if (e.key === 'End') menuTops[menuTops.length - 1].focus();
      else if (e.key === 'Escape') leaveMenus();
    });
    list.addEventListener('keydown', (e) => {
      if (withModifier(e) || e.key === 'F10') return;
      if (e.key === 'Tab') { closeMenus(); return; }
      // An open menu owns its keys: they move in it, run its item or close it, and never reach the table.
      e.stopPropagation();
      const btns = [...list.querySelectorAll<HTMLButtonElement>('.menu-item:not(:disabled)')];
      const i = btns.indexOf(document.activeElement as HTMLButtonElement);
      if (e.key === 'Delete') return;  // a recent log's own key (it forgets that log)
      e.preventDefault();
      if (e.key === 'ArrowDown') btns[(i + 1) % btns.length]?.focus();
      else if (e.key === 'ArrowUp') btns[(i - 1 + btns.length) % btns.length]?.focus();
      else if (e.key === 'Home' || e.key === 'PageUp') btns[0]?.focus();
      else if (e.key === 'End' || e.key === 'PageDown') btns[btns.length - 1]?.focus();
      else if (e.key === 'ArrowRight' || e.key === 'ArrowLeft') openMenu((m + (e.key === 'ArrowRight' ? 1 : -1) + MENUS.length) % MENUS.length);
      else if (e.key === 'Enter' || e.key === ' ') btns[i]?.click();
      else if (e.key === 'Escape') leaveMenus();
    });
    menuTops.push(top);
    menuLists.push(list);
    bar.append(el('div', { class: 'menu' }, top, list));
  });
  document.addEventListener('click', closeMenus);
  return bar;
}
function closeMenus(): void {
  menuLists.forEach((l) => l.classList.add('hidden'));
  menuTops.forEach((t) => t.setAttribute('aria-expanded', 'false'));
}
/**
 * Opens menu m with its first (or last) item focused (a menu of only unavailable items keeps the
 * focus on its name).
 */
function openMenu(m: number, at: 'first' | 'last' = 'first'): void {
  closeMenus();
  menuLists[m].classList.remove('hidden');
  menuTops[m].setAttribute('aria-expanded', 'true');
  const items = menuLists[m].querySelectorAll<HTMLButtonElement>('.menu-item:not(:disabled)');
  if (MENUS[m][0] === 'File') void refreshRecent();
  (items[at === 'first' ? 0 : items.length - 1] ?? menuTops[m]).focus();
}
/** Closes the menus and gives the focus back to where it was before the menu bar (the table when nowhere). */
function leaveMenus(): void {
  closeMenus();
  const back = focusBeforeMenus;
  focusBeforeMenus = null;
  if (!document.getElementById('menubar')?.contains(document.activeElement)) return;
  (back?.isConnected && !back.closest('#menubar') ? back : scroller).focus();
}
/** F10 moves into the menu bar (and out again); Alt and a menu's letter opens that menu. */
function menuKey(e: KeyboardEvent): boolean {
  if (e.key === 'F10' && !e.altKey && !e.ctrlKey && !e.metaKey && !e.shiftKey) {
    if ((document.activeElement as HTMLElement | null)?.closest('#menubar')) leaveMenus();
    else { closeMenus(); menuTops[0].focus(); }
    return true;
  }
  if (e.altKey && !e.ctrlKey && !e.metaKey && /^Key[A-Z]$/.test(e.code)) {
    const m = MENUS.findIndex(([name]) => ACCESS[name] === e.code.slice(3));
    if (m >= 0) { openMenu(m); return true; }
  }
  return false;
}

const searchBox = el('input', { type: 'text', id: 'search-text', placeholder: 'Search', 'aria-label': 'Search text', spellcheck: 'false' });
const SEARCH_FIELDS = ['call', 'name', 'mode', 'velt', 'qth', 'state', 'spc', 'country', 'dxcc', 'comment'];
const searchStatus = el('span', { id: 'search-status', class: 'muted', role: 'status' });
function buildSearch(): HTMLElement {
  const chk = (id: string, label: string, on = false) => {
    const c = el('input', { type: 'checkbox', id, checked: on });
    return el('label', { class: 'check', for: id }, c, label);
  };
  const bar = el('div', { class: 'searchbar hidden', id: 'searchbar', role: 'search' },
    searchBox,
    el('button', { type: 'button', id: 'search-prev', text: 'Previous', title: 'Find previous (Shift+Enter)' }),
    el('button', { type: 'button', id: 'search-next', text: 'Next', title: 'Find next (Enter)' }),
    chk('sf-any', 'Any field'), ...SEARCH_FIELDS.map((f) => chk('sf-' + f, f === 'velt' ? 'VELT' : f.toUpperCase() === f ? f : f[0].toUpperCase() + f.slice(1), f === 'call' || f === 'velt')),
    chk('search-whole', 'Whole'), chk('search-case', 'Case'),
    searchStatus,
    el('button', { type: 'button', id: 'search-close', text: '\u00d7', title: 'Close search (Escape)', 'aria-label': 'Close search' }));
  return bar;
}

document.body.append(el('div', { class: 'main-layout' },
  buildMenus(),
  el('div', { class: 'toolbar' },
    el('button', { type: 'button', id: 'btn-start', class: 'primary', text: 'Start Logging', title: 'Open the log entry window (Alt+A)' }),
    el('button', { type: 'button', id: 'btn-save', text: 'Save Log', title: 'Save the log (Ctrl+S)' }),
    el('button', { type: 'button', id: 'btn-edit', text: 'Edit Row(s)', title: 'Edit the selected rows (Enter)' }),
    el('button', { type: 'button', id: 'btn-delete', text: 'Delete', title: 'Delete the selected rows (Delete)' }),
    el('button', { type: 'button', id: 'btn-undo', text: 'Undo Changes', title: 'Undo changes to the selected rows' }),
    updateButton,
    el('span', { class: 'spacer' }), clockEl),
  sprint.banner,
  buildSearch(),
  scroller,
  el('div', { class: 'statusbar' },
    el('span', { text: 'Log: ' }), pathEl,
    el('button', { type: 'button', id: 'btn-copy-path', class: 'small', text: 'Copy', title: 'Copy the path' }),
    countEl, statsEl),
  sessions.line,
  statusEl));

function status(t: string, kind = ''): void { statusEl.textContent = t; statusEl.className = 'status-line' + (kind ? ' ' + kind : ''); }

// ---- title and header ----
function updateTitle(): void {
  // Only what changed is written: each write makes the page lay out the status bar and the table again.
  const put = (e: Element, t: string) => { if (e.textContent !== t) e.textContent = t; };
  const title = mainTitle(filePath, unsaved);
  if (document.title !== title) document.title = title;
  put(pathEl, filePath || 'None');
  put(countEl, `${formatWithCommas(total)} ${total === 1 ? 'QSO' : 'QSOs'}`);
  const sel = selected.size > 0;
  for (const id of ['btn-edit', 'btn-delete', 'btn-undo']) {
    const b = $(id) as HTMLButtonElement;
    if (b.disabled === sel) b.disabled = !sel;
  }
}
// The column whose header is the header row's one Tab stop (the one last focused, else the sorted one).
let headerStop = '';
function renderHeader(): void {
  const hadFocus = thead.contains(document.activeElement);
  clear(thead);
  const tr = el('tr', { role: 'row' });
  const sortable = columns.filter(({ col, visible }) => visible && col.sort).map(({ col }) => col.id);
  if (!sortable.includes(headerStop)) headerStop = columns.find(({ col, visible }) => visible && col.sort === sort.field)?.col.id ?? sortable[0] ?? '';
  for (const { col, visible } of columns) {
    if (!visible) continue;
    const mark = col.sort && col.sort === sort.field ? (sort.order === 'desc' ? ' \u25bc' : ' \u25b2') : '';
    const th = el('th', { scope: 'col', role: 'columnheader', 'data-col': col.id, class: col.sort ? 'sortable' : '', text: col.label + mark,
      'aria-sort': mark ? (sort.order === 'desc' ? 'descending' : 'ascending') : undefined,
      tabindex: col.sort ? (col.id === headerStop ? '0' : '-1') : undefined });
    if (col.sort) {
      th.addEventListener('click', () => void sortBy(col.sort!));
      th.addEventListener('focus', () => moveHeaderStop(col.id));
      th.addEventListener('keydown', (e) => headerKey(e, col.id, col.sort!, sortable));
    }
    tr.append(th);
  }
  thead.append(tr);
  if (hadFocus) headerCell(headerStop)?.focus();
}
const headerCell = (id: string) => thead.querySelector<HTMLElement>(`th[data-col="${id}"]`);
function moveHeaderStop(id: string): void {
  if (id === headerStop) return;
  headerCell(headerStop)?.setAttribute('tabindex', '-1');
  headerStop = id;
  headerCell(id)?.setAttribute('tabindex', '0');
}
/** A key on a column header: Enter or Space sorts as a click does; the arrows, Home and End move between the headers. */
function headerKey(e: KeyboardEvent, id: string, field: string, sortable: string[]): void {
  if (e.ctrlKey || e.altKey || e.metaKey) return;
  const i = sortable.indexOf(id);
  const to = ({ ArrowLeft: i - 1, ArrowRight: i + 1, Home: 0, End: sortable.length - 1 } as Record<string, number>)[e.key];
  if (e.key === 'Enter' || e.key === ' ') void sortBy(field);
  else if (to !== undefined) headerCell(sortable[Math.max(0, Math.min(sortable.length - 1, to))])?.focus();
  else return;
  e.preventDefault();
  e.stopPropagation();
}
async function sortBy(field: string): Promise<void> {
  sort = nextSort(sort, field);
  try { await api('POST', '/log/sort', sort); } catch (e) { status('Error: ' + errorText(e), 'error'); }
  selected.clear();
  searchRow = null;
  dropPages();
  renderHeader();
  render();
}

// ---- paging and rendering ----
function dropPages(): void { pages.clear(); inflight.clear(); fetchEpoch++; }
function fetchPage(p: number): Promise<void> {
  const have = inflight.get(p);
  if (have) return have;
  const epoch = fetchEpoch;
  const pr = api<LogPage>('GET', `/log/qsos/page?offset=${p * PAGE}&limit=${PAGE}`).then((r) => {
    if (epoch !== fetchEpoch) return;
    pages.set(p, r?.rows ?? []);
    if (typeof r?.total === 'number' && r.total !== total) { total = r.total; updateTitle(); }
    scheduleRender();
  }).catch((e) => { if (epoch === fetchEpoch) { inflight.delete(p); status('Error: ' + errorText(e), 'error'); } });
  inflight.set(p, pr);
  return pr;
}
function rowData(i: number): QSORow | undefined { return pages.get(Math.floor(i / PAGE))?.[i % PAGE]; }

let renderQueued = false;
function scheduleRender(): void {
  if (renderQueued) return;
  renderQueued = true;
  requestAnimationFrame(() => { renderQueued = false; render(); });
}
// The rows in view keep their elements: a row that stays in view is left as it
// is, a row that leaves is given to one that comes in, so a scroll step rewrites
// only the cells of the rows that changed.
const topSpacer = el('tr', { class: 'spacer', 'aria-hidden': 'true' });
const bottomSpacer = el('tr', { class: 'spacer', 'aria-hidden': 'true' });
tbody.append(topSpacer, bottomSpacer);
type RowEl = HTMLTableRowElement & { shown?: any; shownIndex?: number };
const live = new Map<number, RowEl>();
let rowCols = '';
function fillRow(tr: RowEl, i: number, q: any, cols: Column[]): void {
  if (tr.shownIndex === i && tr.shown === q) return;
  tr.shownIndex = i;
  tr.shown = q;
  tr.setAttribute('data-row', String(i));
  tr.setAttribute('aria-rowindex', String(i + 1));
  const cells = tr.children;
  for (let k = 0; k < cols.length; k++) {
    const c = cols[k];
    const t = q ? c.key(q) : (c.id === 'lineNum' ? String(i + 1) : '');
    if (cells[k].textContent !== t) cells[k].textContent = t;
  }
}
/** Renders the rows in view (and a margin), fetching the pages they lie on. */
function render(): void {
  const visCols = columns.filter((c) => c.visible).map((c) => c.col);
  const colKey = visCols.map((c) => c.id).join(',');
  if (colKey !== rowCols) {
    rowCols = colKey;
    for (const tr of live.values()) tr.remove();
    live.clear();
    renderColumnWidths(visCols);
  }
  const viewH = scroller.clientHeight || 400;
  const first = Math.max(0, Math.min(total, Math.floor(scroller.scrollTop / ROW_H) - 10));
  const last = Math.min(total, first + Math.ceil(viewH / ROW_H) + 20);
  table.setAttribute('aria-rowcount', String(total));
  const spare: RowEl[] = [];
  for (const [i, tr] of live) if (i < first || i >= last) { spare.push(tr); live.delete(i); }
  // Rows that left come out first, so the rows that stay are already in order and are not moved.
  for (const tr of spare) tr.remove();
  let prev: Element = topSpacer;
  for (let i = first; i < last; i++) {
    const q = rowData(i);
    if (!q) void fetchPage(Math.floor(i / PAGE));
    let tr = live.get(i);
    if (!tr) {
      tr = spare.pop() ?? (el('tr', { role: 'row' }, ...visCols.map((c) => el('td', { role: 'gridcell', 'data-col': c.id }))) as RowEl);
      live.set(i, tr);
    }
    fillRow(tr, i, q, visCols);
    const cls = (i % 2 ? 'alt' : '') + (isSelected(q) ? ' selected' : '') + (q?.modified ? ' modified' : '') + (i === cursor ? ' cursor' : '');
    if (tr.className !== cls) tr.className = cls;
    const sel = String(isSelected(q));
    if (tr.getAttribute('aria-selected') !== sel) tr.setAttribute('aria-selected', sel);
    if (prev.nextSibling !== tr) prev.after(tr);
    prev = tr;
  }
  topSpacer.style.height = `${first * ROW_H}px`;
  bottomSpacer.style.height = `${Math.max(0, total - last) * ROW_H}px`;
  updateTitle();
}
/** Fixed column widths, so scrolling never changes them: the stored width, else one that fits the column's usual text. */
function renderColumnWidths(cols: Column[]): void {
  const stored: Record<string, number> = settings.columnWidths ?? {};
  const probe = el('span', { class: 'ch-probe', text: '0'.repeat(20) });
  table.append(probe);
  const chPx = probe.getBoundingClientRect().width / 20 || 8;
  probe.remove();
  const w = cols.map((c) => [c.id, columnWidth(c, chPx, stored[c.id])] as [string, number]);
  const total = w.reduce((sum, [, px]) => sum + px, 0);
  widthStyle.textContent = `#log-table tr { width: ${total}px; }\n` + w.map(([id, px]) => `#log-table [data-col="${id}"] { width: ${px}px; }`).join('\n');
}
scroller.addEventListener('scroll', scheduleRender);
window.addEventListener('resize', scheduleRender);

function scrollToRow(i: number): void {
  const top = i * ROW_H, headH = thead.offsetHeight || ROW_H;
  if (top < scroller.scrollTop) scroller.scrollTop = top;
  else if (top + ROW_H > scroller.scrollTop + scroller.clientHeight - headH) scroller.scrollTop = top + ROW_H - scroller.clientHeight + headH;
  scheduleRender();
}

/** Re-reads the count and drops the fetched pages (after any change of the log). */
async function refreshLog(): Promise<void> {
  dropPages();
  try {
    const r = await api<LogPage>('GET', `/log/qsos/page?offset=${Math.max(0, Math.floor(scroller.scrollTop / ROW_H / PAGE)) * PAGE}&limit=${PAGE}`);
    total = r?.total ?? 0;
    pages.set(Math.floor((r?.offset ?? 0) / PAGE), r?.rows ?? []);
  } catch (e) { status('Error: ' + errorText(e), 'error'); }
  render();
}
async function refreshState(): Promise<void> {
  try { filePath = (await api<LogPath>('GET', '/log/path'))?.path ?? ''; } catch { /* keep */ }
  try { unsaved = !!(await api<LogChanges>('GET', '/log/changes'))?.hasChanges; } catch { /* keep */ }
  updateTitle();
}
async function refreshStats(): Promise<void> {
  try {
    const s = await api<Stats>('GET', '/stats');
    if (s && typeof s === 'object') {
      const parts = [`${formatWithCommas(s.uniqueMembers ?? 0)} members`, `${formatWithCommas(s.spcCount ?? 0)} SPCs`];
      statsEl.textContent = parts.join(' \u00b7 ');
    }
  } catch { statsEl.textContent = ''; }
}

// ---- selection ----
/** The id of the row at a position as the table shows it now. */
async function idAt(i: number): Promise<number> {
  return Number((await rowAt(i))?.rowId) || 0;
}
/** Selects by the row at position i; id is the row's id when the click saw it (the row shown). */
async function select(i: number, how: 'one' | 'toggle' | 'range' | 'extend', id = 0): Promise<void> {
  if (total === 0) return;
  i = Math.max(0, Math.min(total - 1, i));
  cursor = i;
  scrollToRow(i);
  if (!id) id = await idAt(i).catch(() => 0);
  if (!id) return;
  if (how === 'one') { selected.clear(); selected.set(id, i); anchorId = id; anchorPos = i; }
  else if (how === 'toggle') { if (selected.has(id)) selected.delete(id); else selected.set(id, i); anchorId = id; anchorPos = i; }
  else if (!anchorId || anchorId === id) { selected.clear(); selected.set(id, i); anchorId = id; anchorPos = i; }
  else {
    // The rows between the anchor and this one in the log's order now, by id.
    const r = await api<RowIDs>('GET', `/log/row-ids?from=${anchorId}&to=${id}`).catch(() => null);
    if (!r?.success) { selected.clear(); selected.set(id, i); anchorId = id; anchorPos = i; }
    else {
      const lo = Math.min(anchorPos, i);
      selected.clear();
      (r.ids as number[]).forEach((rid, k) => selected.set(rid, lo + k));
    }
  }
  render();
}
async function selectAll(): Promise<void> {
  const r = await api<RowIDs>('GET', '/log/row-ids').catch(() => null);
  if (!r?.success) return;
  selected.clear();
  (r.ids as number[]).forEach((rid, k) => selected.set(rid, k));
  render();
}
tbody.addEventListener('click', (e) => {
  const tr = (e.target as HTMLElement).closest('tr[data-row]') as RowEl | null;
  if (!tr) return;
  const i = Number(tr.getAttribute('data-row'));
  void select(i, e.shiftKey ? 'range' : e.ctrlKey || e.metaKey ? 'toggle' : 'one', Number(tr.shown?.rowId) || 0);
  scroller.focus();
});
tbody.addEventListener('dblclick', (e) => {
  const tr = (e.target as HTMLElement).closest('tr[data-row]') as RowEl | null;
  if (!tr) return;
  if (selected.size > 1) { status('Multiple rows selected - double-click single row to edit'); return; }
  void select(Number(tr.getAttribute('data-row')), 'one', Number(tr.shown?.rowId) || 0).then(() => editSelected());
});
/** The chosen rows as [row id, last seen position], in the order they were seen. */
const sortedSelection = () => [...selected].sort((a, b) => a[1] - b[1]);
/** The chosen row with that id wherever it stands now (its position is masterIndex); null when gone. */
async function rowById(id: number, hint: number): Promise<QSORow | null> {
  return api<QSORow>('GET', `/qsos/${Math.max(0, hint)}?rowId=${id}`).catch(() => null);
}

// ---- the row menu (right click, Shift+F10 or the context-menu key) ----
/** Opens the member search window on a call (or fills an open one). */
const searchMembers = windowHandOff<string>(ws, 'member-search', '/member-search.html',
  (call) => ws.send('member-search-update', { call }));
async function showRowMenuAt(x: number, y: number): Promise<void> {
  const rows = sortedSelection();
  if (rows.length === 0) return;
  const call = String((await rowById(rows[0][0], rows[0][1]))?.call ?? '').trim().toUpperCase();
  const many = rows.length > 1;
  showRowMenu(x, y, [
    { label: many ? `Edit ${rows.length} Rows` : 'Edit Row', key: 'Enter', act: () => void editSelected(), id: 'rm-edit' },
    { label: many ? `Delete ${rows.length} Rows` : 'Delete Row', key: 'Delete', act: () => void deleteSelected(), id: 'rm-delete' },
    { label: 'Undo Changes', act: () => void undoSelected(), id: 'rm-undo' }, '-',
    { label: call ? `Search Members for ${call}` : 'Search Members', act: () => void searchMembers(call), disabled: !call, id: 'rm-members' },
    { label: call ? `Look Up ${call} on QRZ` : 'Look Up on QRZ', disabled: !call, id: 'rm-qrz',
      act: () => { api('POST', '/window/open-url', { url: `https://www.qrz.com/db/${encodeURIComponent(call)}`, system: true }).catch(() => {}); } },
  ], scroller);
}
scroller.addEventListener('contextmenu', (e) => { if (rowMenuOpen()) e.preventDefault(); });
tbody.addEventListener('contextmenu', (e) => {
  const tr = (e.target as HTMLElement).closest('tr[data-row]');
  if (!tr) return;
  e.preventDefault();
  const i = Number(tr.getAttribute('data-row'));
  const shown = (tr as RowEl).shown;
  const x = e.clientX, y = e.clientY;
  void (isSelected(shown) ? Promise.resolve() : select(i, 'one', Number(shown?.rowId) || 0)).then(() => showRowMenuAt(x, y));
});
/** The keyboard's way in: the menu opens below the first selected row. */
function rowMenuFromKeys(): void {
  const chosen = sortedSelection()[0];
  if (chosen === undefined) return;
  const first = Math.max(0, Math.min(total - 1, chosen[1]));
  scrollToRow(first);
  const r = tbody.querySelector(`tr[data-row="${first}"]`)?.getBoundingClientRect() ?? scroller.getBoundingClientRect();
  void showRowMenuAt(r.left + 40, r.bottom);
}

// ---- editing ----
async function rowAt(i: number): Promise<QSORow> {
  const q = rowData(i);
  return q ?? api<QSORow>('GET', `/qsos/${i}`);
}
let editWaiter: ((d: any) => void) | null = null;
const editRow = windowHandOff<{ index: number; qso: any; deferSort: boolean }>(ws, 'logedit', '/logedit.html',
  (msg) => ws.send('logedit-load', msg));
async function openEdit(i: number, deferSort: boolean, qso?: any): Promise<void> {
  await editRow(qso ? { index: i, qso, deferSort } : rowAt(i).then((q) => ({ index: i, qso: q, deferSort }), () => null));
}
/** The edit window on the row with this id; its look-up keeps the place of the ask among later ones.
 * A row gone since it was chosen is refused by the program, whose words the status line shows. */
function editById(id: number, hint: number): Promise<void> {
  return editRow(api<QSORow>('GET', `/qsos/${Math.max(0, hint)}?rowId=${id}`).then(
    (q) => ({ index: Number(q.masterIndex), qso: q, deferSort: false }),
    (e) => { status(failureText(e), 'warn'); return null; }));
}
async function editSelected(): Promise<void> {
  const rows = sortedSelection();
  if (rows.length === 0) return;
  if (rows.length === 1) {
    await editById(rows[0][0], rows[0][1]);
    return;
  }
  let edited = false, cancelled = false;
  for (let k = 0; k < rows.length; k++) {
    const q = await rowById(rows[k][0], rows[k][1]);
    if (!q) continue;  // deleted since it was chosen
    const i = Number(q.masterIndex);
    const a = await messageBox('Multiple Record Edit', `Row ${i + 1}: QSO with ${q?.call ?? ''} on ${q?.date ?? ''} at ${q?.timeOn ?? ''} (${k + 1} of ${rows.length})`, ['Edit', 'Skip', 'Quit Editing']);
    if (a === 'Quit Editing') { cancelled = true; break; }
    if (a === 'Skip') continue;
    const done = new Promise<any>((res) => { editWaiter = res; });
    batch = { rows: rows.map((r) => r[1]), pos: k, resolve: null };
    await openEdit(i, true, q);
    const d = await done;
    if (d?.action === 'closed') { cancelled = true; status('Batch edit cancelled; edit window closed'); break; }
    if (d?.action === 'saved') edited = true;
  }
  batch = null;
  if (edited) { try { await api('POST', '/log/sort', sort); } catch { /* shown on refresh */ } await refreshLog(); }
  if (!statusEl.textContent?.startsWith('Batch edit cancelled;')) status(cancelled ? 'Batch edit cancelled' : 'Batch edit complete');
}
ws.on('logedit-done', (d) => { if (editWaiter) { const w = editWaiter; editWaiter = null; w(d); } });
ws.on('window-closing', (d) => {
  if (d?.windowId === 'logedit' && batch && editWaiter) { const w = editWaiter; editWaiter = null; w({ action: 'closed' }); }
  if (d?.windowId === 'logentry' || d?.windowId === 'logentry-compact') aleHasData = false;
});
ws.on('open-edit-qso', (d) => {
  const i = Number(d?.index), id = Number(d?.rowId) || 0;
  if (id) { void editById(id, i); return; }
  if (Number.isInteger(i) && i >= 0) void openEdit(i, false);
});

// ---- delete and undo ----
/** A change's address: the chosen row's id, looked for first where it was last seen, so the change
 * reaches the QSO chosen even when rows came in before it since; a row gone is refused. */
const rowTarget = (id: number, hint: number, tail = '') => `/qsos/${Math.max(0, hint)}${tail}?rowId=${id}`;
/** The chosen rows, highest position first (each change leaves the positions below it as they were). */
const chosenHighestFirst = () => sortedSelection().reverse();
/** Rows this window deletes: their "qso-deleted" notices, which may come after the replies, leave the
 * status line to the deletion's own words. */
const deletingHere = new Set<number>();
async function deleteSelected(): Promise<void> {
  const rows = chosenHighestFirst();
  if (rows.length === 0) return;
  const one = rows.length === 1 ? await rowById(rows[0][0], rows[0][1]) : null;
  const text = rows.length === 1 ? `Delete QSO with ${one?.call ?? ''}?` : `Delete ${rows.length} selected QSOs?`;
  if (await messageBox('Delete QSO', text, ['Yes, Delete', 'No, Cancel']) !== 'Yes, Delete') return;
  // A row may be refused (gone since it was chosen): the window says why. Deleted but in no file
  // yet (a full disk): the reply's warning says what to do.
  let refused = 0, reason = '', notKept = '', deleted = 0;
  for (const [id, hint] of rows) {
    try {
      deletingHere.add(id);
      const r = await api<QSODeletion>('DELETE', rowTarget(id, hint));
      if (r?.success !== false) deleted++;
      if (r?.success === false) { refused++; reason ||= String(r.message ?? ''); }
      if (r?.warning) notKept = `${r.message}. ${r.warning}`;
    } catch (e) { status('Error: ' + errorText(e), 'error'); break; }
  }
  selected.clear();
  await refreshLog();
  await refreshState();
  if (deleted && !refused && !notKept) status('QSO deleted');
  if (refused) status(rows.length === 1 ? reason : `${refused} of ${rows.length} QSOs not deleted: ${reason}`, 'warn');
  if (notKept) status(notKept, 'error');
}
async function undoSelected(): Promise<void> {
  const rows = chosenHighestFirst();
  if (rows.length === 0) return;
  // Only what is not saved yet can be undone: when the chosen QSOs hold no such change (the log is
  // saved after every change), the window says so rather than ask to restore what it cannot.
  const current = await Promise.all(rows.map(([id, hint]) => rowById(id, hint)));
  if (current.every((q) => q && !q.modified)) {
    const saved = settings.immediateSaveQso !== false ? ' The log is saved after every change, so each change is already in the file.' : '';
    await messageBox('Undo Change(s)', `${rows.length === 1 ? 'The selected QSO has' : 'The selected QSOs have'} no unsaved changes: there is nothing to undo.${saved}`);
    return;
  }
  const text = `Undo changes to ${rows.length} selected ${rows.length === 1 ? 'QSO?' : 'QSOs?'}\nNew QSOs will be removed and edited QSOs will be restored to their original values.`;
  if (await messageBox('Undo Change(s)', text, ['Yes, Undo', 'No, Cancel']) !== 'Yes, Undo') return;
  // A row may be refused (after a save it has nothing left to undo): the window says why. Undone
  // but in no file yet (a full disk): the reply's warning says what to do.
  let refused = 0, reason = '', notKept = '';
  for (const [id, hint] of rows) {
    try {
      const r = await api<QSORevert>('POST', rowTarget(id, hint, '/revert'), {});
      if (r?.success === false) { refused++; reason ||= r.message; }
      if (r?.warning) notKept = `${r.message}. ${r.warning}`;
    } catch (e) { status('Error: ' + errorText(e), 'error'); break; }
  }
  if (refused) status(rows.length === 1 ? reason : `${refused} of ${rows.length} QSOs not undone: ${reason}`, 'warn');
  selected.clear();
  await refreshLog();
  await refreshState();
  if (notKept) status(notKept, 'error');
}

// ---- files ----
async function readChanges(): Promise<Changes & { hasChanges?: boolean; total?: number }> {
  return (await api('GET', '/log/changes')) ?? {};
}
/** The questions before New, Open or Close; resolves true when the operation may go on. */
async function unsavedCheck(op: 'New' | 'Open' | 'Close'): Promise<boolean> {
  if (aleHasData) {
    const a = await messageBox('Unsaved Log Entry', 'The Add Log Entry window has an unlogged QSO. If you continue, the entry will be lost.\nDiscard the entry?', ['Yes, Discard', 'No, Cancel']);
    if (a !== 'Yes, Discard') return false;
  }
  let c: Awaited<ReturnType<typeof readChanges>>;
  try { c = await readChanges(); } catch { return true; }
  if (!c.hasChanges) return true;
  const a = await messageBox('Unsaved Changes', `The current log has unsaved changes. ${changesSentence(c)}`, [`Save & ${op}`, `${op} Without Saving`, 'Cancel']);
  if (a === 'Cancel') return false;
  if (a === `${op} Without Saving`) return true;
  await saveLog();
  try { return !(await readChanges()).hasChanges; } catch { return false; }
}
const baseName = (p: string) => p.split(/[\\/]/).pop() ?? '';
function adoptLoad(r: any): void {
  if (typeof r?.logGen === 'number') logGen = r.logGen;
}
async function openLog(path?: string): Promise<void> {
  if (!(await unsavedCheck('Open'))) return;
  const p = path ?? await chooseFile({ mode: 'open', filter: ADIF_FILTER, title: 'Open Log' });
  if (!p) return;
  try {
    const r = await api<LoadResult>('POST', '/files/load', { path: p });
    if (!r?.success) { status('Error loading file: ' + (r?.message ?? ''), 'error'); return; }
    adoptLoad(r);
    sort = { field: 'date', order: 'asc' };
    selected.clear(); searchRow = null;
    fileModTime = '';
    ws.send('log-loaded', { filePath: r.filePath, logGen: r.logGen });
    status(`Loaded ${formatWithCommas(r.qsoCount)} QSOs from ${r.filePath.split(/[\\/]/).pop()}`);
    renderHeader();
    await refreshLog(); await refreshState(); void refreshStats();
  } catch (e) { status('Error loading file: ' + errorText(e), 'error'); }
}
async function saveTo(path: string | null, force = false): Promise<void> {
  try {
    const r = path === null ? await api('POST', '/files/save', { force }) : await api('POST', '/files/save-as', { path, force });
    if (r?.conflict || r?.fileConflict) {
      status(`File conflict detected. The file was modified outside VeltLogger v2.`, 'warn');
      const a = await messageBox('File Conflict', 'The file has been modified outside VeltLogger v2 since it was last loaded or saved.', ['Overwrite', 'Reload from Disk', 'Cancel']);
      if (a === 'Overwrite') return saveTo(path, true);
      if (a === 'Reload from Disk') { unsaved = false; await reloadFromDisk(); }
      return;
    }
    if (!r?.success) { status('Error saving file: ' + (r?.message ?? r?.error ?? ''), 'error'); return; }
    status(`Log file saved (${r.qsoCount} ${r.qsoCount === 1 ? 'QSO' : 'QSOs'})`);
    await refreshState();
  } catch (e) { status('Error saving file: ' + errorText(e), 'error'); }
}
async function saveLog(): Promise<void> {
  await refreshState();
  if (!filePath) return saveAs();
  if (!unsaved) { status('No changes to save'); return; }
  await saveTo(null);
}
async function saveAs(): Promise<void> {
  const p = await chooseFile({ mode: 'save', filter: ADIF_FILTER, title: 'Save Log As', defaultName: baseName(filePath) || undefined });
  if (p) await saveTo(p);
}
async function reloadFromDisk(): Promise<void> {
  const keep = sort;
  if (!filePath) return;
  const r = await api<LoadResult>('POST', '/files/load', { path: filePath }).catch(() => null);
  adoptLoad(r);
  if (keep.field !== 'date' || keep.order !== 'asc') await api('POST', '/log/sort', keep).catch(() => {});
  sort = keep;
  renderHeader();
  await refreshLog(); await refreshState();
}
async function closeLog(): Promise<void> {
  if (!(await unsavedCheck('Close'))) return;
  try {
    const r = await api('POST', '/log/close', {});
    adoptLoad(r);
    selected.clear();
    ws.send('log-loaded', { filePath: '', logGen });
    await refreshLog(); await refreshState();
    status('Log closed');
  } catch (e) { status('Error: ' + errorText(e), 'error'); }
}
async function newLog(): Promise<void> {
  if (!(await unsavedCheck('New'))) return;
  const id = await promptFields('New Log Station Identity',
    'The station callsign is the call this log logs its QSOs under, and the one awards use. For a club or special-event call (such as Q7X or QX0VLT) only the station callsign changes. The operator callsign is only for guest operating. Your settings are not changed.',
    [{ id: 'station', label: 'Station callsign', value: settings.myCallsign ?? '', required: true, upper: true },
      { id: 'operator', label: 'Operator callsign (optional)', value: settings.operatorCall ?? '', upper: true }],
    ['Next: Choose File', 'Cancel']);
  if (!id) return;
  const p = await chooseFile({ mode: 'save', filter: ADIF_FILTER, title: 'Choose where to save your new log' });
  if (!p) return;
  try {
    const r = await api('POST', '/log/new', {});
    adoptLoad(r);
    await api('POST', '/log/station-identity', { station: id.station, operator: id.operator });
    const s = await api('POST', '/files/save-as', { path: p });
    const name = baseName(p);
    if (s?.success) status(`New log created: ${name}`);
    else status(`New log created but not saved: ${s?.message ?? s?.error ?? ''}. Use Save As to save it.`, 'warn');
    selected.clear();
    ws.send('log-loaded', { filePath: p, logGen });
    await refreshLog(); await refreshState();
  } catch (e) { status(`New log created but not saved: ${errorText(e)}. Use Save As to save it.`, 'warn'); }
}
async function merge(): Promise<void> {
  const p = await chooseFile({ mode: 'open', filter: ADIF_FILTER, title: 'Merge ADIF File' });
  if (!p) return;
  if (filePath && baseName(p) === baseName(filePath)) {
    const a = await messageBox('Self-Merge Warning', 'The selected file has the same name as the currently open log. Merging a log into itself will have no effect because all QSOs are duplicates.\nMerge anyway?', ['Yes, Merge Anyway', 'No, Cancel']);
    if (a !== 'Yes, Merge Anyway') return;
  }
  try {
    const r = await api<MergeResult>('POST', '/files/merge-path', { path: p });
    if (!r?.success) { status('Error: ' + (r?.message ?? ''), 'error'); return; }
    const notes = r.importNoteCount ? ` (${r.importNoteCount} import ${r.importNoteCount === 1 ? 'note' : 'notes'})` : '';
    // Merged but in no file (a full disk): the warning says what to do.
    status(r.warning ? `${r.message}${notes}. Not kept on disk: ${r.warning}` : `${r.message}${notes}`, r.warning ? 'error' : '');
    await refreshLog(); await refreshState(); void refreshStats();
  } catch (e) { status('Error: ' + errorText(e), 'error'); }
}

// ---- exports: the program names the file, the user picks where it goes, the program writes it there ----
/** The name the program gives the export, or null when it refuses one (an empty log or selection:
 * refused shows its words). */
async function exportName(route: string, body: any, refused: (message: string) => void): Promise<string | null> {
  let r: Export | undefined;
  try { r = await api<Export>('POST', route, { ...body, nameOnly: true }); } catch (e) { status('Export failed: ' + errorText(e), 'error'); return null; }
  if (!r?.success) { refused(r?.message ?? ''); return null; }
  return r.filename ?? '';
}
async function writeExport(route: string, body: any, title: string, name: string, what: (n: number) => string): Promise<void> {
  const ext = /\.[A-Za-z0-9]+$/.exec(name)?.[0];
  const path = await chooseFile({ mode: 'save', filter: ext ? `*${ext}` : '*', title, defaultName: name || undefined });
  if (!path) return;
  try {
    const r = await api('POST', route, { ...body, path });
    if (!r?.success) { status('Export failed: ' + (r?.message ?? ''), 'error'); return; }
    status(`${what(Number(r.count) || 0)} saved to ${baseName(path)}`);
  } catch (e) { status('Export failed: ' + errorText(e), 'error'); }
}
async function exportDelimited(): Promise<void> {
  const choice = await messageBox('Export to Delimited Text File', 'Choose the delimiter between the columns.', ['Comma', 'Semicolon', 'Pipe', 'Cancel']);
  if (choice === 'Cancel') return;
  const body = { format: 'delimited', delimiter: choice.toLowerCase() };
  const name = await exportName('/files/export', body, (m) => status('Export failed: ' + m, 'error'));
  if (name === null) return;
  await writeExport('/files/export', body, 'Export to Delimited Text File', name, () => 'Export');
}
async function saveSelected(): Promise<void> {
  const body = { ids: sortedSelection().map(([id]) => id), format: 'adif' };
  const name = await exportName('/files/export-selected', body, (m) => status(m, 'warn'));
  if (name === null) return;
  await writeExport('/files/export-selected', body, 'Save Selected As', name, (n) => `${n} selected ${n === 1 ? 'QSO' : 'QSOs'}`);
}

// ---- station notes: the entry windows ask, this window opens the notes window ----
const openNotes = windowHandOff<{ callsign: string; velt: string }>(ws, 'notes', '/notes.html',
  (p) => ws.send('notes-load', p), 100);
ws.on('open-notes', (d) => void openNotes({ callsign: String(d?.callsign ?? ''), velt: String(d?.velt ?? '') }));

// ---- exit and reset ----
let exiting = false;
async function exitApp(): Promise<void> {
  let c: Awaited<ReturnType<typeof readChanges>> = {};
  try { c = await readChanges(); } catch { c = {}; }
  if (c.hasChanges) {
    const a = await messageBox('Unsaved Changes', changesSentence(c), ['Yes, Save and Exit', 'Yes, Exit Without Saving', 'No, Cancel']);
    if (a === 'No, Cancel') return;
    if (a === 'Yes, Save and Exit') {
      await saveLog();
      try { if ((await readChanges()).hasChanges) return; } catch { return; }
    }
  }
  exiting = true;
  beacon('/exit', exitBody());
  ws.send('main-closing');
  window.close();
}
async function resetWindows(): Promise<void> {
  const a = await messageBox('Reset Windows', 'This resets every window to its best size for this screen and lets the system place it the next time it opens. Windows that are open right now are not affected: close any window you want reset (for example Log Entry) before continuing. Reset windows?', ['Yes, Reset', 'No, Cancel']);
  if (a !== 'Yes, Reset') return;
  for (const k of Object.keys(localStorage)) if (k.startsWith('geometry')) localStorage.removeItem(k);
  try {
    await api('POST', '/window/geometry/reset', { screenWidth: screen.availWidth, screenHeight: screen.availHeight });
    status('Window sizes reset');
  } catch (e) { status('Error: ' + errorText(e), 'error'); }
}
// A reload (F5, Ctrl+R) renews only this page: the program keeps running with its open log, and
// the page reconnects. Only closing the window ends the program.
let reloading = false;
function reloadPage(): void { reloading = true; location.reload(); }
(window as any).navigation?.addEventListener?.('navigate', (e: any) => { if (e?.navigationType === 'reload') reloading = true; });
window.addEventListener('beforeunload', (e) => { if (!exiting && !reloading && !ws.restarted && unsaved) e.preventDefault(); });
window.addEventListener('pagehide', () => { if (!exiting && !reloading && !ws.restarted) { beacon('/exit', exitBody()); ws.send('main-closing'); } });

// ---- search ----
function searchFields(): string[] {
  if (($('sf-any') as HTMLInputElement).checked) return SEARCH_FIELDS;
  return SEARCH_FIELDS.filter((f) => ($('sf-' + f) as HTMLInputElement).checked);
}
async function find(dir: 'next' | 'previous'): Promise<void> {
  const text = searchBox.value.trim();
  if (!text) { searchStatus.textContent = 'No search text entered'; return; }
  const fields = searchFields();
  if (fields.length === 0) { searchStatus.textContent = 'No search fields selected'; return; }
  if (total === 0) { searchStatus.textContent = 'No QSOs to search'; return; }
  let start: number;
  if (dir === 'next') {
    if (wrapNext) start = 0;
    else if (searchRow === null) start = 0;
    else if (searchRow >= total - 1) { searchStatus.textContent = 'At end of log (click again to wrap)'; wrapNext = true; return; }
    else start = searchRow + 1;
  } else {
    if (wrapPrev) start = total - 1;
    else if (searchRow === null) start = total - 1;
    else if (searchRow <= 0) { searchStatus.textContent = 'At beginning of log (click again to wrap)'; wrapPrev = true; return; }
    else start = searchRow - 1;
  }
  wrapNext = wrapPrev = false;
  try {
    const r = await api<LogSearch>('POST', '/log/search', { text, fields, direction: dir, startRow: start,
      matchWhole: ($('search-whole') as HTMLInputElement).checked, caseSensitive: ($('search-case') as HTMLInputElement).checked, sprintOnly: false });
    const edge = dir === 'next' ? start === 0 : start === total - 1;
    searchStatus.textContent = searchText(r, dir, edge);
    if (r.found) { searchRow = r.index; void select(r.index, 'one'); }
    else if (dir === 'next') wrapNext = true; else wrapPrev = true;
  } catch { searchStatus.textContent = 'Search failed'; }
}
function openSearch(): void { $('searchbar').classList.remove('hidden'); searchBox.focus(); searchBox.select(); }
// Searches run one after another: each starts from the row the one before it found, so quick
// presses of Next step through the matches instead of finding the same one again.
let searching: Promise<void> = Promise.resolve();
function queueFind(dir: 'next' | 'previous'): Promise<void> {
  searching = searching.then(() => find(dir));
  return searching;
}
$('search-next').addEventListener('click', () => void queueFind('next'));
$('search-prev').addEventListener('click', () => void queueFind('previous'));
$('search-close').addEventListener('click', () => { $('searchbar').classList.add('hidden'); scroller.focus(); });
searchBox.addEventListener('input', () => { wrapNext = wrapPrev = false; });
searchBox.addEventListener('keydown', (e) => {
  if (e.key === 'Enter') { e.preventDefault(); void queueFind(e.shiftKey ? 'previous' : 'next'); }
  else if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); $('search-close').click(); }
});

// ---- buttons and keys ----
async function startLogging(): Promise<void> {
  const r = await openWindow(ws, `/${entryWindowFor(settings.leLoggingMode)}.html`);
  if (r?.alreadyOpen && r.raised === false) status('The Log Entry window is already open.');
}
$('btn-start').addEventListener('click', () => void startLogging());
$('btn-save').addEventListener('click', () => void saveLog());
$('btn-edit').addEventListener('click', () => void editSelected());
$('btn-delete').addEventListener('click', () => void deleteSelected());
$('btn-undo').addEventListener('click', () => void undoSelected());
updateButton.addEventListener('click', () => { if (updateResult) void showUpdate(updateResult); });
$('btn-copy-path').addEventListener('click', () => { if (filePath) void navigator.clipboard?.writeText(filePath).catch(() => {}); });

function typing(t: EventTarget | null): boolean {
  return t instanceof HTMLInputElement || t instanceof HTMLTextAreaElement || t instanceof HTMLSelectElement;
}
document.addEventListener('keydown', (e) => {
  if (e.key === 'F5' || ((e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === 'r')) { e.preventDefault(); reloadPage(); return; }
  if (document.querySelector('.modal-backdrop') || rowMenuOpen()) return;
  if (((e.key === 'F10' && e.shiftKey) || e.key === 'ContextMenu') && !typing(e.target) && !(e.target as HTMLElement | null)?.closest?.('#menubar')) {
    e.preventDefault();
    rowMenuFromKeys();
    return;
  }
  if (menuKey(e)) { e.preventDefault(); return; }
  const mod = e.ctrlKey || e.metaKey;
  if (mod && !e.altKey) {
    const k = e.key.toLowerCase();
    const acts: Record<string, () => void> = {
      n: () => void newLog(), o: () => void openLog(), s: () => void (e.shiftKey ? saveAs() : saveLog()), f: openSearch,
      q: () => void exitApp(), ',': () => void openWindow(ws, '/settings.html'), d: toggleTheme,
      m: () => void openWindow(ws, '/member-search.html'), g: () => void openWindow(ws, '/awards.html'),
      a: () => { if (!typing(e.target)) void selectAll(); },
    };
    if (k === 'a' && typing(e.target)) return;
    if (acts[k]) { e.preventDefault(); acts[k](); }
    return;
  }
  if (e.altKey && e.code === 'KeyA') { e.preventDefault(); void startLogging(); return; }
  if (typing(e.target) || e.altKey || fromMenus(e)) return;
  const cur = cursor < 0 ? (selected.size ? sortedSelection()[0][1] : -1) : cursor;
  const move = (to: number) => { e.preventDefault(); void select(to, e.shiftKey ? 'extend' : 'one'); };
  switch (e.key) {
    case 'Escape': selected.clear(); cursor = -1; render(); break;
    case 'Delete': e.preventDefault(); void deleteSelected(); break;
    case 'Enter': e.preventDefault(); void editSelected(); break;
    case 'ArrowDown': move(cur + 1); break;
    case 'ArrowUp': move(Math.max(0, cur - 1)); break;
    case 'PageDown': move(cur + 10); break;
    case 'PageUp': move(Math.max(0, cur - 10)); break;
    case 'Home': move(0); break;
    case 'End': move(total - 1); break;
    default: break;
  }
});
/** Ctrl+D: this window at once, every window through the darkMode setting (kept across starts). */
function toggleTheme(): void {
  const dark = !isDark();
  applyTheme(dark);
  api('PATCH', '/settings', { darkMode: dark }).catch((e) => status('The theme could not be kept: ' + errorText(e), 'error'));
}

// ---- member numbers, grid fill, roster download (Tools) ----
async function addVELTNumbers(): Promise<void> {
  const a = await messageBox('Add VELT Numbers to Log',
    'Fill in VELT numbers (with the level held on each QSO date) for the CW QSOs of this log. QSOs with stations that are not members are marked NONE. The changed QSOs count as edited; a log saved after every change is saved at once.',
    ['All CW QSOs', 'VELT Exchange QSOs Only', 'Cancel']);
  if (a !== 'All CW QSOs' && a !== 'VELT Exchange QSOs Only') return;
  try {
    const r = await api<AddVELTNumbers>('POST', '/tools/add-velt-numbers', { scope: a === 'All CW QSOs' ? 'all-cw' : 'velt-only' });
    let text = String(r?.message ?? '');
    if (r?.updated > 0) {
      // A log saved after every change was saved before the reply: the log's changes say which.
      await refreshState();
      text += unsaved ? '. The log is changed in memory: save it to keep the numbers.' : '. The log was saved.';
    }
    // The numbers are in no file (a full disk): the warning says what to do.
    if (r?.warning) text += ` Not kept on disk: ${r.warning}`;
    status(text, r?.success && !r?.warning ? '' : 'error');
    void refreshLog();
  } catch (e) { status('Add VELT numbers failed: ' + errorText(e), 'error'); }
}

function fillProgressText(d: any): string {
  const who = d?.currentCall ? ` (${d.currentCall})` : '';
  return `QRZ grid fill: ${d?.uniqueDone ?? 0} of ${d?.uniqueTotal ?? 0} calls, ${d?.updated ?? 0} QSOs updated${who}`;
}
/** The grids written but in no file (a full disk), said after the fill's own words. */
function fillNotKeptText(d: any): string {
  return d?.notKept > 0 ? ` ${d.notKept} of them not kept on disk: ${d?.warning ?? ''}` : '';
}
function fillEndText(d: any): string {
  if (d?.fatalError) return `QRZ grid fill stopped: ${d.fatalError}${fillNotKeptText(d)}`;
  const what = `${d?.updated ?? 0} QSOs updated, ${d?.notFound ?? 0} not found, ${d?.errors ?? 0} errors`;
  return (d?.canceled ? `QRZ grid fill cancelled: ${what}` : `QRZ grid fill done: ${what}`) + fillNotKeptText(d);
}
async function fillGrids(): Promise<void> {
  let st: any = null;
  try { st = await api('GET', '/qrz/fill-grids/status'); } catch (e) { status('QRZ grid fill: ' + errorText(e), 'error'); return; }
  if (st?.active) {
    const a = await messageBox('Fill Grid Squares from QRZ', fillProgressText(st), ['Cancel Fill', 'Keep Running']);
    if (a === 'Cancel Fill') { try { await api('POST', '/qrz/fill-grids/cancel'); } catch { /* the status line reports the end */ } }
    return;
  }
  let resume = false;
  if (st?.runID && !st?.done) {
    const a = await messageBox('Fill Grid Squares from QRZ',
      `A previous grid fill stopped after ${st.uniqueDone ?? 0} of ${st.uniqueTotal ?? 0} calls.`, ['Resume', 'Start Over', 'Cancel']);
    if (a !== 'Resume' && a !== 'Start Over') return;
    resume = a === 'Resume';
  } else {
    const a = await messageBox('Fill Grid Squares from QRZ',
      'Look up every call of this log at QRZ (one call a second) and write the grid square QRZ has on file into its QSOs. The log is saved as the fill goes.',
      ['Start', 'Cancel']);
    if (a !== 'Start') return;
  }
  try {
    const r = await api('POST', '/qrz/fill-grids/start', { resume });
    status(fillProgressText(r));
  } catch (e) { status('QRZ grid fill: ' + errorText(e), 'error'); }
}
ws.on('qrz-fill-progress', (d) => {
  if (d?.active) { status(fillProgressText(d) + fillNotKeptText(d), d?.notKept > 0 ? 'error' : ''); return; }
  status(fillEndText(d), d?.fatalError || d?.notKept > 0 ? 'error' : '');
  void refreshLog(); void refreshState();
});

const roster = rosterNotice(ws, (t, kind) => status(t, kind), () => setupClosed);
const updateMembership = roster.download;

// ---- live updates ----
const sameGen = (d: any) => logGen === null || d?.logGen === undefined || d.logGen === logGen;
for (const t of ['qso-added', 'qso-updated', 'qso-deleted', 'qso-reverted', 'team-log-updated']) {
  ws.on(t, (d) => {
    if (!sameGen(d)) return;
    if (logGen === null && typeof d?.logGen === 'number') logGen = d.logGen;
    if (typeof d?.qsoCount === 'number') total = d.qsoCount;
    unsaved = true;
    // A deletion of this window's own says its outcome itself, in red where the disk did not keep it.
    if (t === 'qso-deleted' && !deletingHere.has(d?.rowId)) status('QSO deleted');
    // The statistics follow with "stats-changed" once the program has recounted.
    void refreshLog();
    refreshSessionsSoon();
  });
}
for (const t of ['sessions-changed', 'paths-changed']) ws.on(t, () => void sessions.refresh());
// A restore adds unsaved rows to the shown log; a recovery replaces the log.
ws.on('recover-done', (d) => {
  if (typeof d?.restored === 'number') status(`Restored ${d.restored} ${d.restored === 1 ? 'QSO' : 'QSOs'} from the safety journal`);
  void refreshLog(); void refreshState(); refreshSessionsSoon();
});
ws.on('session-recovered', (d) => {
  if (typeof d?.logGen === 'number') logGen = d.logGen;
  selected.clear(); searchRow = null;
  sort = { field: 'date', order: 'asc' };
  renderHeader();
  status(`Recovered ${d?.qsoCount ?? 0} QSOs from session ${d?.logName ?? ''}`.trim());
  void refreshLog(); void refreshState(); refreshSessionsSoon();
});
ws.on('log-saved', (d) => {
  unsaved = false; updateTitle();
  if (!d?.silent) status(`Log file saved (${d?.qsoCount} ${d?.qsoCount === 1 ? 'QSO' : 'QSOs'})`);
});
ws.on('file-changed-on-disk', async (d) => {
  const t = String(d?.modTime ?? d?.mtime ?? '');
  if (t && t === fileModTime) return;
  fileModTime = t;
  status('The log file has been modified outside VeltLogger v2.', 'warn');
  await refreshState();
  if (!unsaved) { await reloadFromDisk(); return; }
  const a = await messageBox('File Changed on Disk', 'The file has been modified outside VeltLogger v2. You also have unsaved changes.', ['Reload from Disk', 'Save My Version', 'Ignore']);
  if (a === 'Reload from Disk') await reloadFromDisk();
  else if (a === 'Save My Version') await saveTo(null, true);
});
ws.on('settings-changed', (d) => { if (d?.settings) applySettings(d.settings); });
ws.on('le-logging-mode-changed', (d) => { if (d?.mode) settings.leLoggingMode = d.mode; });
ws.on('ale-state-changed', (d) => { aleHasData = !!d?.hasData; });
ws.on('stats-changed', () => void refreshStats());
ws.on('membership-updated', (d) => {
  const n = d?.newCount ?? 0, c = d?.changedCount ?? 0;
  status(`Membership updated: ${formatWithCommas(d?.memberCount ?? 0)} members` + (n || c ? ` (${n} new, ${c} changed)` : ' (no changes)'));
});
// A team event opens its team log in place of the open log (and back): the window shows that log from now on.
ws.on('log-switched', (d) => {
  adoptLoad(d);
  sort = { field: 'date', order: 'asc' };
  selected.clear(); searchRow = null;
  fileModTime = '';
  renderHeader();
  void refreshLog(); void refreshState(); void refreshStats();
});
ws.on('update-available', (d) => noteUpdate(d));
// The member search window: log a found member, or look for the call in this log.
ws.on('member-search-log-qso', (d) => {
  if (!d?.call) return;
  void launchLogEntry(ws, { call: String(d.call), member: { name: d.name ?? '', velt: d.velt ?? '', qth: d.qth ?? '', spc: d.spc ?? '' } }, (t) => status(t));
});
ws.on('member-search-search-log', (d) => {
  if (!d?.call) return;
  openSearch();
  searchBox.value = String(d.call);
  wrapNext = wrapPrev = false;
  searchRow = null;
  void queueFind('next');
});
ws.on('teams-notice', (d) => { if (d?.message) status(d.message, d.level === 'warning' ? 'error' : ''); });

function applySettings(s: any): void {
  settings = s ?? {};
  if (typeof settings.darkMode === 'boolean' && settings.darkMode !== isDark()) applyTheme(settings.darkMode);
  columns = orderedColumns(settings.columnOrder, settings.columnVisibility);
  rowCols = ''; // rows and widths are made again: the columns or the font may have changed
  renderHeader();
  render();
}

// ---- first run ----
let setupClosed: Promise<void> = Promise.resolve();
async function firstRun(): Promise<void> {
  let st: any;
  try { st = await api('GET', '/settings/status'); } catch { return; }
  if (!st?.isFirstRun && !st?.forceInit) return;
  const places = el('fieldset', { class: 'places' }, el('legend', { text: 'Data folder' }));
  const radio = (v: string, label: string, on: boolean) => el('label', { class: 'check' }, el('input', { type: 'radio', name: 'place', value: v, checked: on }), label);
  if (st.execDirWritable) places.append(radio('executable', `Beside the program (${st.execDirPath})`, false));
  places.append(radio('home', `Home folder (${st.homeDirPath})`, true));
  places.append(radio('custom', 'Another folder:', false));
  const custom = el('input', { type: 'text', id: 'setup-custom', placeholder: 'Choose data directory: type a folder path', 'aria-label': 'Another folder' });
  const pickFolder = el('button', { type: 'button', id: 'setup-pick', text: 'Choose...' });
  const copyExec = el('input', { type: 'checkbox', id: 'setup-copy-exec' });
  const copyMem = el('input', { type: 'checkbox', id: 'setup-copy-mem' });
  const call = el('input', { type: 'text', id: 'setup-call', value: settings.myCallsign ?? '' });
  const op = el('input', { type: 'text', id: 'setup-op', value: settings.operatorCall ?? '' });
  const msg = el('div', { class: 'status-line', id: 'setup-status' });
  const go = el('button', { type: 'button', class: 'primary', id: 'setup-go', text: 'Get Started' });
  const quit = el('button', { type: 'button', id: 'setup-exit', text: 'Exit' });
  for (const i of [call, op]) {
    i.addEventListener('input', () => { i.value = i.value.toUpperCase(); });
    i.addEventListener('keydown', (e) => { if (e.key === 'Enter' && !go.disabled) { e.preventDefault(); go.click(); } });
  }
  const box = el('div', { class: 'modal setup', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'setup-title' },
    el('h2', { id: 'setup-title', text: 'Welcome to VeltLogger v2' }),
    el('div', { class: 'modal-body' },
      el('p', { text: 'Choose where VeltLogger keeps its settings and data, and enter your callsign.' }),
      places, el('div', { class: 'row' }, custom, pickFolder),
      el('label', { class: 'check' }, copyExec, 'Copy the program file there'),
      el('label', { class: 'check' }, copyMem, 'Copy the member cache'),
      el('label', { class: 'field', for: 'setup-call' }, el('span', { text: 'Station callsign (required)' }), call),
      el('label', { class: 'field', for: 'setup-op' }, el('span', { text: 'Operator callsign (optional)' }), op), msg),
    el('div', { class: 'modal-buttons' }, go, quit));
  const backdrop = el('div', { class: 'modal-backdrop', id: 'setup-dialog' }, box);
  let closed: () => void = () => {};
  setupClosed = new Promise((r) => { closed = r; });
  document.body.append(backdrop);
  call.focus();
  // The folder dialog; where none can be shown, the folder is typed.
  pickFolder.addEventListener('click', async () => {
    try {
      const r = await api('POST', '/files/directory-dialog', { title: 'Choose data directory' });
      if (r?.success && r.path) {
        custom.value = r.path;
        (box.querySelector('input[name=place][value=custom]') as HTMLInputElement).checked = true;
      } else if (r?.error) msg.textContent = `No folder dialog could be shown (${r.error}). Type the folder instead.`;
    } catch (e) { msg.textContent = `No folder dialog could be shown (${errorText(e)}). Type the folder instead.`; }
  });
  quit.addEventListener('click', () => { exiting = true; beacon('/exit', exitBody()); ws.send('main-closing'); window.close(); });
  go.addEventListener('click', async () => {
    const station = call.value.trim().toUpperCase();
    call.classList.toggle('invalid', station === '');
    if (!station) { call.focus(); return; }
    const place = (box.querySelector('input[name=place]:checked') as HTMLInputElement | null)?.value ?? 'home';
    const body: Record<string, unknown> = { location: place };
    if (place === 'custom' && custom.value.trim()) body.customDir = custom.value.trim();
    if (place === 'custom' && copyExec.checked) body.copyExec = true;
    if (copyMem.checked) body.copyMembership = true;
    go.disabled = true;
    msg.textContent = 'Setting up...';
    try {
      const r = await api('POST', '/settings/relocate', body);
      if (r && r.success === false) throw new Error(r.message ?? r.error ?? 'relocation failed');
      await api('PATCH', '/settings', { myCallsign: station, operatorCall: op.value.trim().toUpperCase() });
      settings.myCallsign = station;
      msg.textContent = 'Setup complete. Data directory configured.';
      setTimeout(() => { backdrop.remove(); returnFocus(null); closed(); }, 1200);
    } catch (e) {
      msg.textContent = 'Setup failed: ' + errorText(e);
      go.disabled = false;
    }
  });
}

// ---- clock and start ----
// The program's clock (a time anchor moves it), not the machine's.
function tick(): void {
  const t = appNow().toISOString();
  clockEl.textContent = `${t.slice(0, 10)} ${settings.showClockSeconds ? t.slice(11, 19) : t.slice(11, 16)}Z`;
}
setInterval(tick, 1000);
tick();
ws.on('data-response', (d) => { if (d?.type === 'init') applySettings(d.settings); });
// The log that was open last time, opened through the ordinary load route.
async function openStartupLog(): Promise<void> {
  if (filePath) return;
  let r: any;
  try { r = await api('GET', '/files/startup-log'); } catch { return; }
  if (r?.path) await openLog(r.path);
  else if (r?.missingName) status(`The last log, ${r.missingName}, no longer exists. No log is open.`, 'error');
}
let firstRunAsked = false;  // the first-run check is over (its dialog, when asked, is shown)
async function start(): Promise<void> {
  renderHeader();
  ws.connect();
  ws.send('request-data', { requestType: 'init' });
  try { applySettings(await api('GET', '/settings')); } catch { /* from the websocket */ }
  await refreshLog();
  await refreshState();
  void refreshStats();
  void sessions.refresh();
  void refreshDebugLogging();
  void api('GET', '/update/status').then(noteUpdate, () => {});
  await firstRun();
  firstRunAsked = true;
  // A reloaded page comes back to the program as it is: the start of a run happened already.
  if ((performance.getEntriesByType('navigation')[0] as PerformanceNavigationTiming | undefined)?.type === 'reload') return;
  await openStartupLog();
  if (settings.autoLaunchSkimmer) void openWindow(ws, '/skimmer.html');
  await resumeTeam();
  await setupClosed;  // the reminders wait for the first-run setup
  await roster.check();
  await showUpcomingEvents(ws);
}
// Rejoins the team and its event when the last run operated one that is still open.
async function resumeTeam(): Promise<void> {
  let r: any;
  try { r = await api('POST', '/teams/resume', {}); } catch { return; }
  if (r?.message) status(r.message, r.success ? '' : 'error');
}
void start();
// Exposed for the browser tests and the benchmark.
(window as any).veltMain = { get logGen() { return logGen; }, refreshLog, render, pagesCached: () => pages.size,
  firstRunAsked: () => firstRunAsked };
