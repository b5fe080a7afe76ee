// The main window's sprint banner (the sprint on the air, or the countdown to a
// joined one), the join offer of a sprint start notice, and joining and leaving.
import { el, api, errorText, messageBox } from '../shared';
import type { WSClient } from '../shared/ws';

/** "1h 05m", "4m 09s", "42s". */
export function durationText(sec: number): string {
  const s = Math.max(0, Math.floor(sec));
  const h = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60), r = s % 60;
  if (h > 0) return `${h}h ${String(m).padStart(2, '0')}m`;
  if (m > 0) return `${m}m ${String(r).padStart(2, '0')}s`;
  return `${r}s`;
}

/**
 * The banner's text for an ActiveSprintResult at `elapsed` seconds after it arrived; empty when
 * nothing runs or comes. A sprint on the air is shown joined or not: `joined` is the type of
 * the sprint the operator takes part in now ('' for none).
 */
export function bannerText(r: any, elapsed: number, joined = ''): string {
  if (!r) return '';
  const theme = r.themeName ? ` — theme: ${r.themeName}` : '';
  if (r.active) {
    const part = joined === r.sprintType ? 'you are taking part' : 'not joined (Sprint > Join Sprint)';
    return `${r.sprintType} sprint on the air — ${durationText(Number(r.secondsRemaining ?? 0) - elapsed)} left — ${part}${theme}`;
  }
  if (r.preWindow) return `Joined ${r.sprintType} sprint starts in ${durationText(Number(r.secondsToStart ?? 0) - elapsed)}${theme}`;
  return '';
}

export function sprintBanner(ws: WSClient, status: (t: string, kind?: string) => void) {
  const banner = el('div', { class: 'sprint-banner', id: 'sprint-banner', role: 'status', hidden: true });
  let last: any = null;
  let at = 0;
  let joined = '';
  const draw = () => {
    const text = bannerText(last, (Date.now() - at) / 1000, joined);
    banner.textContent = text;
    banner.hidden = text === '';
  };
  setInterval(draw, 1000);
  // Which sprint the operator takes part in: after a join or leave, and when a window opens or ends.
  let stateSeq = 0;
  const readState = async (): Promise<any> => {
    const seq = ++stateSeq;
    try {
      const st = await api('GET', '/sprint/state');
      if (seq === stateSeq) { joined = String(st?.active?.sprintType ?? ''); draw(); }
      return st;
    } catch { return null; }
  };
  ws.on('sprint-active-changed', (d) => { last = d; at = Date.now(); draw(); void readState(); });
  ws.on('sprint-state-changed', () => void readState());

  const offered = new Set<string>();
  ws.on('sprint-notice', async (n) => {
    if (!n?.key || offered.has(n.key)) return;
    offered.add(n.key);
    const when = n.phase === 'pre' ? `starts in ${durationText(Number(n.secondsToStart ?? 0))}` : 'has started';
    const theme = n.themeName ? `\nTheme: ${n.themeName}` : '';
    const hint = n.themeHint ? `\n${n.themeHint}` : '';
    const answer = await messageBox('VELT Sprint', `The ${n.sprintType} sprint ${when}.${theme}${hint}\n\nJoin it now?`, ['Join', 'Not now']);
    if (answer === 'Join') await join(n.sprintType);
    else api('POST', '/sprint/dismiss-notice', { key: n.key }).catch(() => {});
  });

  async function join(type?: string): Promise<void> {
    try {
      let t = type;
      if (!t) {
        const s = await api('GET', '/sprint/state');
        t = s?.joinableSprintType;
      }
      if (!t) { await messageBox('Join Sprint', 'No sprint is open to join right now. A sprint can be joined from 15 minutes before its start until its end.'); return; }
      const st = await api('POST', '/sprint/join', { sprintType: t });
      const starts = st?.active ? '' : String(st?.preWindow?.startUtc ?? '');
      const joined = starts ? `Joined the ${t} sprint. It starts at ${starts.slice(11, 16)} UTC.` : `Joined the ${t} sprint.`;
      // The QSOs the join tagged are in no file (a full disk): the warning says what to do.
      if (st?.warning) status(`${joined} Its tags are not kept on disk: ${st.warning}`, 'error');
      else status(joined);
    } catch (e) {
      status(`Could not join the sprint: ${errorText(e)}`, 'error');
    }
  }
  async function leave(): Promise<void> {
    try {
      const before = await api('GET', '/sprint/state');
      const t = String(before?.active?.sprintType ?? before?.preWindow?.sprintType ?? '');
      if (!t) { status('No sprint is joined.'); return; }
      await api('POST', '/sprint/leave', {});
      status(`Left the ${t} sprint. Its QSOs keep their sprint tags.`);
    } catch (e) {
      status(`Could not leave the sprint: ${errorText(e)}`, 'error');
    }
  }
  void readState();
  return { banner, join: () => void join(), leave: () => void leave() };
}
