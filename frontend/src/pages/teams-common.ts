// What the Team window and the main window share about team operation: the unsaved-changes
// check before the shared team log opens, joining the team's live event, and the titles and
// desktop notifications of team messages.
import { api, errorText, messageBox } from '../shared';
import type { LogChanges, SaveResult, TeamAction, TeamState } from '../shared/replies';

export type TeamsAction = TeamAction;
export type Toast = (text: string, level: 'info' | 'error') => void;

async function post(path: string, body?: unknown): Promise<TeamsAction> {
  try {
    return await api<TeamsAction>('POST', '/teams' + path, body);
  } catch (e) {
    return { success: false, message: errorText(e) };
  }
}

/** Whether the join may go on, and whether the open log's unsaved changes may be dropped. */
export async function unsavedCheck(): Promise<{ ok: boolean; discard: boolean }> {
  let changes: LogChanges;
  try { changes = await api<LogChanges>('GET', '/log/changes'); } catch { return { ok: true, discard: false }; }
  if (!changes?.hasChanges) return { ok: true, discard: false };
  const choice = await messageBox('Unsaved changes',
    'Operating with the team opens the shared team log in place of the open log, which has unsaved changes.',
    ['Save & Continue', 'Continue Without Saving', 'Cancel']);
  if (choice === 'Cancel') return { ok: false, discard: false };
  if (choice === 'Continue Without Saving') return { ok: true, discard: true };
  try {
    const r = await api<SaveResult>('POST', '/files/save', { force: false });
    if (r && r.success === false) { await messageBox('Save failed', r.message || 'The log could not be saved.'); return { ok: false, discard: false }; }
  } catch (e) {
    await messageBox('Save failed', errorText(e));
    return { ok: false, discard: false };
  }
  return { ok: true, discard: false };
}

/** Joins the sprint or the VAUNT window through the unsaved-changes check. */
export async function joinEventWindow(path: '/event/join' | '/event/join-vaunt', toast: Toast): Promise<boolean> {
  const check = await unsavedCheck();
  if (!check.ok) { toast('Connected to the team, but not operating in its session.', 'info'); return false; }
  const r = await post(path, { discard: check.discard });
  if (r.success) toast(r.message || 'Loaded team log', 'info');
  else toast(r.message || 'Could not join the event.', 'error');
  return r.success;
}

/** After a connect: the sprint when one is at hand, else the VAUNT window while the session is live. */
export async function joinLiveEvent(toast: Toast): Promise<void> {
  let s: TeamState;
  try { s = await api<TeamState>('GET', '/teams/state'); } catch (e) { toast(errorText(e), 'error'); return; }
  if (!s?.connected || s.participating) return;
  if (s.eventAtHand) await joinEventWindow('/event/join', toast);
  else if (s.sessionLive && s.vauntAtHand) await joinEventWindow('/event/join-vaunt', toast);
}

export interface TeamsItem { kind: 'chat' | 'system' | 'dm'; call: string; text: string }

export function teamsNotificationTitle(item: TeamsItem): string {
  if (item.kind === 'dm') return `Direct message from ${item.call}`;
  if (item.kind === 'system') return item.text;
  return `Team chat from ${item.call}`;
}

/** A desktop notification of a team item, where the user allowed them. */
export function teamsNotify(item: TeamsItem): void {
  if (typeof Notification === 'undefined') return;
  const show = () => {
    try {
      new Notification(teamsNotificationTitle(item), { body: item.kind === 'system' ? '' : item.text, tag: 'velt-teams' });
    } catch { /* notifications unavailable in this window */ }
  };
  if (Notification.permission === 'granted') show();
  else if (Notification.permission === 'default') void Notification.requestPermission().then((p) => { if (p === 'granted') show(); });
}
