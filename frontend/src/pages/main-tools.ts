// Main window tools that work on the whole open log through one route each: the worked grid
// squares, the log's bonus station and sprint point values, the sprint event tags, and the
// Resources menu's pages in the system browser.
import { el, api, errorText, messageBox, formatWithCommas } from '../shared';
import type { Backfill, GridSquares, SprintSettings, SprintSettingsSave } from '../shared/replies';

type Status = (text: string, kind?: string) => void;

const DEFAULT_CLUB_SITE = 'https://velt.example.org';
const DEFAULT_SKED_PAGE = 'https://sked.veltclub.org';
const DXCC_CODE_LIST = 'https://www.adif.org/316/ADIF_316.htm#DXCC_Entity_Code_Enumeration';

/** The Resources menu: each label with the address it opens, from the settings where the club's pages live. */
export function resourceLinks(settings: any): { label: string; url: string }[] {
  const site = String(settings?.clubSiteURL || DEFAULT_CLUB_SITE).replace(/\/+$/, '');
  const sked = String(settings?.skedURL || DEFAULT_SKED_PAGE);
  return [
    { label: 'SKED Page', url: sked },
    { label: 'VELT Home Page', url: `${site}/` },
    { label: 'VELT Discussion Groups', url: `${site}/groups` },
    { label: 'Video Tutorials', url: `${site}/videos` },
    { label: 'DXCC Code List', url: DXCC_CODE_LIST },
  ];
}

export async function openResource(label: string): Promise<void> {
  let link: { label: string; url: string } | undefined;
  try {
    link = resourceLinks(await api('GET', '/settings')).find((r) => r.label === label);
    if (!link) return;
    const r = await api('POST', '/window/open-url', { url: link.url, system: true });
    if (r?.success === false) await messageBox('Resources', `Could not open ${link.url}\n${r?.error ?? ''}`);
  } catch (e) {
    await messageBox('Resources', `Could not open ${link?.url ?? label}\n${errorText(e)}`);
  }
}

const fixed1 = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v.toFixed(1) : '');

/** Tools > GridSquare Details: the worked grid squares of the log (of the sprint in sprint view). */
export async function showGridSquares(): Promise<void> {
  let r: GridSquares;
  try { r = await api<GridSquares>('GET', '/tools/gridsquares'); } catch (e) { await messageBox('GridSquare Details', `Error: ${errorText(e)}`); return; }
  const grids = Array.isArray(r?.grids) ? r.grids : [];
  const home = String(r?.homeGrid ?? '');
  const withDistance = home !== '';
  const head = ['Grid', 'QSOs', ...(withDistance ? ['Distance (km)', 'Bearing'] : [])];
  const tbody = el('tbody', {});
  for (const g of grids) {
    tbody.append(el('tr', {}, el('td', { text: String(g?.grid ?? '') }), el('td', { class: 'num', text: formatWithCommas(Number(g?.count) || 0) }),
      ...(withDistance ? [el('td', { class: 'num', text: fixed1(g?.distance) }), el('td', { class: 'num', text: fixed1(g?.bearing) })] : [])));
  }
  if (grids.length === 0) tbody.append(el('tr', {}, el('td', { colspan: head.length, text: 'No grid squares in this log.' })));
  const lines = [`Grid squares worked: ${formatWithCommas(Number(r?.totalGrids) || 0)}`,
    withDistance ? `Home grid: ${home}` : 'No home grid set: distances need My Grid in Settings.'];
  if (r?.sprintScope) lines.push(`Limited to the sprint: ${r.sprintScope}`);
  const body = el('div', { id: 'gridsquares', class: 'scroll-box' },
    el('table', { class: 'grid' }, el('thead', {}, el('tr', {}, ...head.map((h) => el('th', { text: h })))), tbody));
  await messageBox('GridSquare Details', lines.join('\n'), ['Close'], body);
}

/** Tools > Bonus/Special Event Station Logging: the log's bonus station and the sprint point values. */
export async function editBonusStation(status: Status, changed: () => void): Promise<void> {
  let s: SprintSettings;
  try { s = await api<SprintSettings>('GET', '/sprint/settings'); } catch (e) { status('Sprint settings: ' + errorText(e), 'error'); return; }
  const input = (id: string, value: unknown, type = 'number') => {
    const i = el('input', { id, type, ...(type === 'number' ? { min: 0, step: 1 } : { spellcheck: 'false', autocomplete: 'off' }) });
    i.value = String(value ?? '');
    return i;
  };
  const call = input('bs-call', s?.bonusStationCallsign ?? '', 'text');
  const addl = input('bs-addl', s?.additionalBonusPoints ?? 0);
  const points = [['bs-kest', 'Kestrel points per band', s?.kestrelPtsPerBand], ['bs-ospr', 'Osprey points per band', s?.ospreyPtsPerBand],
    ['bs-fal', 'Falcon points per band', s?.falconPtsPerBand], ['bs-bonus', 'Bonus station points per band', s?.bonusStationPtsPerBand]]
    .map(([id, label, v]) => ({ label: String(label), input: input(String(id), v) }));
  const row = (label: string, i: HTMLInputElement) => el('label', { class: 'form-row' }, el('span', { text: label }), i);
  const body = el('div', { class: 'form' },
    row('Bonus / special event station', call), row('Additional bonus points', addl), ...points.map((p) => row(p.label, p.input)));
  const a = await messageBox('Bonus/Special Event Station Logging',
    'The bonus or special event station worked in this log and the extra points to add to its sprint score, kept in the log file; the point values per band are settings.',
    ['Save', 'Cancel'], body);
  if (a !== 'Save') return;
  const num = (i: HTMLInputElement) => Math.trunc(Number(i.value) || 0);
  const req = {
    bonusStationCallsign: call.value.trim().toUpperCase(), additionalBonusPoints: num(addl),
    kestrelPtsPerBand: num(points[0].input), ospreyPtsPerBand: num(points[1].input),
    falconPtsPerBand: num(points[2].input), bonusStationPtsPerBand: num(points[3].input),
  };
  try {
    const r = await api<SprintSettingsSave>('POST', '/sprint/settings', req);
    status(r?.message ?? 'Sprint settings saved');
    changed();
  } catch (e) { status('Sprint settings: ' + errorText(e), 'error'); }
}

/** The counts of a tag run in a sentence. */
export function backfillText(r: Backfill): string {
  const parts = [`${formatWithCommas(Number(r?.tagged) || 0)} tagged`];
  if (Number(r?.removed) > 0) parts.push(`${formatWithCommas(Number(r.removed))} untagged`);
  if (Number(r?.migrated) > 0) parts.push(`${formatWithCommas(Number(r.migrated))} moved from the contest field`);
  return `VELT event tags: ${parts.join(', ')} of ${formatWithCommas(Number(r?.total) || 0)} QSOs.`;
}

/** Tools > Add VELT Event Tags to Log: tags the QSOs made inside enabled sprints' windows. */
export async function addEventTags(status: Status, changed: () => void): Promise<void> {
  const a = await messageBox('Add VELT Event Tags to Log',
    'Tag the untagged QSOs of this log that fall inside an enabled VELT sprint window with that sprint\'s event, so they are scored. "Sync" also moves old VELT tags from the contest field into the event field and removes the tags of sprints that are turned off in Manage Events. A changed log is saved at once.',
    ['Add', 'Sync', 'Cancel']);
  if (a !== 'Add' && a !== 'Sync') return;
  try {
    const r = await api<Backfill>('POST', '/sprint/backfill', { mode: a === 'Sync' ? 'sync' : 'add' });
    // Tagged but in no file (a full disk): the warning says what to do.
    if (r?.warning) status(`${backfillText(r)} Not kept on disk: ${r.warning}`, 'error');
    else status(backfillText(r));
  } catch (e) { status('Add VELT event tags: ' + errorText(e), 'error'); }
  changed();
}
