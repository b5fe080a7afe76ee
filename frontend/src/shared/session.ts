// The window's sign-in. The program opens each window at an address with
// "?token=…"; loading it gave the window its token cookie, so the token is
// taken out of the address at once (it would otherwise stay in the history
// and be seen by anyone looking at the screen). Without the cookie every
// /api request is refused with 401, and the window says so plainly.

const params = new URLSearchParams(location.search);
if (params.has('token')) {
  params.delete('token');
  const q = params.toString();
  history.replaceState(history.state, '', location.pathname + (q ? `?${q}` : '') + location.hash);
}

// The run of the program this page was loaded from: the program writes its boot id into every
// page it serves. Each change the page asks for names it, so a page left open while the program
// was restarted on the same address (its browser then holds the new run's cookie) changes nothing
// in the new run: the program refuses it, and the page learns it was restarted.
let run = document.querySelector<HTMLMetaElement>('meta[name="velt-run"]')?.content ?? '';

/** The boot id of the run this page belongs to; empty while it does not know one. */
export function runID(): string { return run; }

/** A page that came without its run (from a development server) takes the one it first registers with. */
export function adoptRun(id: string): void { if (!run) run = id; }

export const RUN_HEADER = 'X-Velt-Run';

/** The headers that name the page's run on a request. */
export function runHeaders(): Record<string, string> { return run ? { [RUN_HEADER]: run } : {}; }

/** The address with the page's run in its query, for a beacon (which cannot carry headers). */
export function withRun(url: string): string {
  if (!run) return url;
  const hash = url.indexOf('#');
  const [base, frag] = hash < 0 ? [url, ''] : [url.slice(0, hash), url.slice(hash)];
  return `${base}${base.includes('?') ? '&' : '?'}run=${encodeURIComponent(run)}${frag}`;
}

let restarted = false;
let restartAction: () => void = () => location.reload();

/** What the page does once it learns the program was restarted; it reloads unless it says otherwise. */
export function onRestart(action: () => void): void { restartAction = action; }

/** The program was restarted since this page loaded: it no longer speaks for the running one. */
export function wasRestarted(): boolean { return restarted; }

/** Notes that the program was restarted since this page loaded and acts on it, once. */
export function noteRestarted(): void {
  if (restarted) return;
  restarted = true;
  restartAction();
}

/**
 * True when the program refused a request because this page belongs to an earlier run (the
 * reply names the running one); the page then acts on the restart.
 */
export function refusedAsEarlierRun(res: Response): boolean {
  const current = res.headers.get(RUN_HEADER);
  if (res.status !== 409 || !current || !run || current === run) return false;
  noteRestarted();
  return true;
}

let shown = false;

/** Covers the window with a notice that it is not signed in (once). */
export function showSignedOut(): void {
  if (shown) return;
  shown = true;
  const show = () => {
    const box = document.createElement('div');
    box.id = 'signed-out';
    box.setAttribute('role', 'alert');
    box.style.cssText = 'position:fixed;inset:0;z-index:10000;display:flex;flex-direction:column;justify-content:center;'
      + 'align-items:center;gap:0.6em;padding:2em;text-align:center;'
      + 'background:var(--bg, #fff);color:var(--fg, #000);font:inherit;';
    const title = document.createElement('strong');
    title.textContent = 'This window is not signed in to VeltLogger.';
    const text = document.createElement('p');
    text.textContent = 'It cannot show or change anything. Open it from VeltLogger, or open the address with the '
      + 'token that VeltLogger printed when it started.';
    box.append(title, text);
    document.body.append(box);
  };
  if (document.body) show();
  else document.addEventListener('DOMContentLoaded', show, { once: true });
}

/** Covers the window with a notice that the program was restarted since it loaded (once). */
export function showRestarted(reload: () => void): void {
  if (document.getElementById('restarted')) return;
  const box = document.createElement('div');
  box.id = 'restarted';
  box.setAttribute('role', 'alert');
  box.style.cssText = 'position:fixed;inset:0;z-index:10000;display:flex;flex-direction:column;justify-content:center;'
    + 'align-items:center;gap:0.6em;padding:2em;text-align:center;'
    + 'background:var(--bg, #fff);color:var(--fg, #000);font:inherit;';
  const title = document.createElement('strong');
  title.textContent = 'VeltLogger was restarted';
  const text = document.createElement('p');
  text.textContent = 'This window belongs to an earlier run of VeltLogger: it no longer shows or changes the log, '
    + 'and closing it does not end VeltLogger. Close it, or reload it to use the running VeltLogger.';
  const button = document.createElement('button');
  button.type = 'button';
  button.id = 'restarted-reload';
  button.textContent = 'Reload';
  button.addEventListener('click', reload);
  box.append(title, text, button);
  document.body.append(box);
  // What the window can still do is this button: the keys reach it at once.
  button.focus();
}

/** True when the program refuses this window for want of its token. */
export async function signedOut(): Promise<boolean> {
  try {
    const res = await fetch('/api/version', { cache: 'no-store' });
    return res.status === 401;
  } catch {
    return false;
  }
}
