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
