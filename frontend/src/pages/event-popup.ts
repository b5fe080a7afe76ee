// The main window's start-up reminder of the club events of the coming week.
import { el, api, messageBox, appNow, WSClient } from '../shared';
import { openWindow } from '../window-manager';
import { eventTitle, relativeStart, utcAndLocal } from './event-rules';

const REFRESH_MS = 60_000;

/**
 * Shows "Upcoming VELT Events" when reminders are switched on and an occurrence of a
 * tracked event starts within the week. Resolves once the popup is closed (or not shown).
 */
export async function showUpcomingEvents(ws: WSClient): Promise<void> {
  let events: any[];
  try {
    const prefs = await api('GET', '/events/preferences');
    if (!prefs?.remindersEnabled) return;
    events = (await api('GET', '/events/upcoming')) ?? [];
  } catch {
    return;  // no reminder is better than a broken start
  }
  if (!events.length) return;

  const times: [HTMLElement, any][] = [];
  const list = el('div', { id: 'event-popup-list', class: 'event-popup-list' });
  for (const e of events) {
    const when = el('span', { class: 'event-when' });
    times.push([when, e]);
    const box = el('input', { type: 'checkbox', class: 'event-dismiss', 'data-key': e.occurrenceKey });
    box.addEventListener('change', async () => {
      if (!box.checked) return;
      try { await api('POST', '/events/reminders/dismiss', { occurrenceKey: e.occurrenceKey }); } catch { box.checked = false; }
    });
    list.append(el('div', { class: 'event-row', 'data-key': e.occurrenceKey },
      el('b', { text: eventTitle(e) }), ' ', when,
      el('div', { class: 'muted', text: `Start: ${utcAndLocal(e.startUtc)}` }),
      el('div', { class: 'muted', text: `End: ${utcAndLocal(e.endUtc)}` }),
      el('div', { text: e.description ?? '' }),
      el('label', { class: 'check' }, box, "Don't remind me about this occurrence again")));
  }
  const refresh = () => {
    const now = appNow().getTime();
    for (const [span, e] of times) span.textContent = relativeStart(Date.parse(e.startUtc), Date.parse(e.endUtc), now);
  };
  let open = true;
  refresh();
  const timer = setInterval(refresh, REFRESH_MS);
  ws.on('time-anchor', () => { if (open) refresh(); });  // the program's clock moved
  const body = el('div', { id: 'event-popup' },
    el('p', {}, 'Manage Event Reminders in ', el('b', { text: 'Sprint > Manage Events' })), list);
  try {
    const choice = await messageBox('Upcoming VELT Events', '', ['View All Upcoming', 'Close'], body);
    if (choice === 'View All Upcoming') await openWindow(ws, '/events.html?from=popup');
  } finally {
    open = false;
    clearInterval(timer);
  }
}
