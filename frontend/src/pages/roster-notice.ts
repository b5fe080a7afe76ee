// The member roster from the main window: Tools > Update Membership Data, and, while the program
// has no roster at all, why the download failed and what to do: try again, or load a roster
// file the operator has (the club's roster text or a membership cache file).
import { api, errorText, messageBox, chooseFile, formatWithCommas } from '../shared';
import type { WSClient } from '../shared/ws';

type Status = (text: string, kind?: string) => void;

export function rosterNotice(ws: WSClient, status: Status, ready: () => Promise<void>) {
  let asking = false;

  const loaded = async (): Promise<boolean> => {
    try { return !!(await api('GET', '/membership/status'))?.loaded; } catch { return true; }
  };

  /** The download asked for; true when a roster was installed. */
  async function fetchRoster(): Promise<{ ok: boolean; message: string }> {
    status('Downloading membership data...');
    try {
      const r = await api('POST', '/membership/download');
      const message = String(r?.message ?? '');
      status(message, r?.success ? '' : 'error');
      return { ok: !!r?.success, message };
    } catch (e) {
      const message = errorText(e);
      status('Membership download failed: ' + message, 'error');
      return { ok: false, message };
    }
  }

  /** A roster file chosen by the operator; the failure text, '' when loaded, null when cancelled. */
  async function loadFile(): Promise<string | null> {
    const path = await chooseFile({ mode: 'open', filter: '*', title: 'Load VELT Roster File' });
    if (!path) return null;
    try {
      const r = await api('POST', '/membership/load', { path });
      if (r?.success) {
        status(`${r.message ?? 'Membership database loaded'} (${formatWithCommas(r.memberCount ?? 0)} members)`);
        return '';
      }
      return String(r?.message ?? 'The file was not loaded.');
    } catch (e) { return errorText(e); }
  }

  /** Says why there is no roster and offers the ways to one until one works or the user closes. */
  async function offer(reason: string): Promise<void> {
    if (asking) return;
    asking = true;
    try {
      await ready();
      let why = reason;
      for (;;) {
        if (await loaded()) return;
        const a = await messageBox('No Member Roster',
          `The VELT member roster could not be downloaded${why ? `: ${why}` : '.'}\n\n` +
          'Without it, calls are not matched to members and the awards cannot be counted. ' +
          'Check the internet connection and choose Try Again (later: Tools > Update Membership Data), ' +
          'or load a roster file you have: the club\'s roster text, or a membership.vmc file from another VeltLogger.',
          ['Load Roster File...', 'Try Again', 'Close']);
        if (a === 'Close') { status('No member roster loaded. Tools > Update Membership Data downloads it.', 'error'); return; }
        if (a === 'Try Again') {
          const r = await fetchRoster();
          if (r.ok) return;
          why = r.message;
          continue;
        }
        const failed = await loadFile();
        if (failed === '') return;
        if (failed) why = `the file was not loaded: ${failed}`;
      }
    } finally {
      asking = false;
    }
  }

  // The program's scheduled download failed while it has no roster.
  ws.on('membership-download-failed', (d) => void offer(String(d?.message ?? '')));

  return {
    /** Tools > Update Membership Data. */
    async download(): Promise<void> {
      const r = await fetchRoster();
      if (!r.ok && !(await loaded())) await offer(r.message);
    },
    /** At start: a failure reported before this window was listening. */
    async check(): Promise<void> {
      if (await loaded()) return;
      let err = '';
      try { err = String((await api('GET', '/membership/file-status'))?.refreshError ?? ''); } catch { return; }
      if (err) await offer(err);
    },
  };
}
