// Configuration details: where the program keeps its files, the roster, the radio and the version,
// each row with a copy button for its value.
import { $, el, api, initPage } from '../shared';
import { ChildWindow } from '../child-window';
import { openWindow } from '../window-manager';
import {
  LOADING, UNKNOWN, copyable, copyNotice, membersText, radioText, sessionsText, versionRows,
} from './config-details-rules';

const page = initPage('config-details');
const ws = page.ws;
const frame = new ChildWindow(ws, 'config-details');

interface Row { label: string; copyLabel?: string; value: HTMLElement; copy: HTMLButtonElement | null; copied: string }
const rows = new Map<string, Row>();
const notice = el('div', { class: 'status-line', id: 'notice', role: 'status', 'aria-live': 'polite' });
const announce = el('div', { class: 'sr-only', id: 'announce', role: 'status', 'aria-live': 'polite' });
let noticeTimer: ReturnType<typeof setTimeout> | null = null;

function showNotice(text: string, error = false): void {
  notice.textContent = text;
  notice.classList.toggle('error', error);
  if (noticeTimer) clearTimeout(noticeTimer);
  noticeTimer = setTimeout(() => { notice.textContent = ''; }, 3000);
}

/** Puts text on the clipboard: the clipboard interface, else the older copy command. */
async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch { /* try the older way */ }
  const area = el('textarea', { class: 'sr-only', 'aria-hidden': 'true' });
  area.value = text;
  document.body.append(area);
  area.select();
  let ok = false;
  try { ok = document.execCommand('copy'); } catch { ok = false; }
  area.remove();
  return ok;
}

function row(id: string, label: string, copyLabel?: string): HTMLElement {
  const value = el('span', { class: 'cd-value data', id: `cd-${id}`, text: LOADING });
  let copy: HTMLButtonElement | null = null;
  if (copyLabel) {
    copy = el('button', { type: 'button', class: 'small cd-copy hidden', id: `cd-${id}-copy`, text: 'Copy', 'aria-label': `Copy ${copyLabel.toLowerCase()}` });
    copy.addEventListener('click', async () => {
      const r = rows.get(id)!;
      const ok = await copyText(r.copied);
      showNotice(copyNotice(copyLabel, ok), !ok);
    });
  }
  rows.set(id, { label, copyLabel, value, copy, copied: '' });
  return el('div', { class: 'cd-row', role: 'row' },
    el('span', { class: 'cd-label', role: 'rowheader', text: label }),
    el('span', { class: 'cd-cell', role: 'cell' }, value), el('span', { class: 'cd-cell', role: 'cell' }, copy));
}

/** Fills a row: the shown text and, when it is worth copying, the copy button with the value it copies. */
function fill(id: string, text: string, copied = text): void {
  const r = rows.get(id)!;
  r.value.textContent = text;
  r.value.title = text;
  r.copied = copied;
  r.copy?.classList.toggle('hidden', !copyable(text) || !copied);
}

const radioDot = el('span', { class: 'cd-dot off', id: 'cd-radio-dot', 'aria-hidden': 'true' });
const radioLink = el('button', { type: 'button', class: 'link hidden', id: 'cd-radio-setup', text: 'Radio Setup' });
radioLink.addEventListener('click', () => void openWindow(ws, '/radiosetup.html'));
const closeBtn = el('button', { type: 'button', id: 'btn-close', text: 'Close' });
closeBtn.addEventListener('click', () => frame.closeNow());

const radioRow = row('radio', 'Radio:');
radioRow.querySelector('.cd-cell')!.prepend(radioDot);
radioRow.lastElementChild!.append(radioLink);
document.body.append(el('main', { class: 'small config-details' },
  el('h3', { text: 'Configuration Details' }),
  el('div', { class: 'cd-table', role: 'table', 'aria-label': 'Configuration details' },
    row('members', 'Members:'),
    radioRow,
    row('log', 'Active Log (Logger):', 'Log file path'),
    row('watch', 'Watch Log (Skimmer):', 'Award log path'),
    row('settings', 'Settings File:', 'Settings file path'),
    row('awards', 'Award Folder:', 'Award folder path'),
    row('sessions', 'Sessions Folder:', 'Sessions folder path'),
    row('program', 'Program File:', 'Program file path'),
    row('version', 'Version:', 'Version')),
  el('div', { class: 'buttons cd-footer' }, el('span', { class: 'spacer' }), closeBtn),
  notice, announce));

const failed = (ids: string[]) => () => { for (const id of ids) fill(id, UNKNOWN); };

const loads = [
  api('GET', '/version').then((v) => { for (const [id, text] of Object.entries(versionRows(v ?? {}))) fill(id, text); },
    failed(['log', 'watch', 'settings', 'awards', 'program', 'version'])),
  api('GET', '/membership/status').then((s) => fill('members', membersText(s ?? {})), failed(['members'])),
  api('GET', '/journal/sessions/stats').then((s) => { const t = sessionsText(s ?? {}); fill('sessions', t.text, t.path); },
    failed(['sessions'])),
  api('GET', '/radio/status').then((s) => {
    const r = radioText(s ?? {});
    fill('radio', r.text);
    radioDot.className = `cd-dot ${r.state}`;
    radioLink.classList.remove('hidden');
  }, failed(['radio'])),
];
void Promise.allSettled(loads).then(() => {
  announce.textContent = 'Config details loaded';
  document.body.dataset.loaded = 'true';
});
ws.connect();
