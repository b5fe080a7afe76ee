// The colour theme of every window follows one setting, darkMode. A change reaches each window
// as "settings-changed"; the window's address and its stored choice follow too, so that the
// window paints the same way when it is loaded again.
import type { WSClient } from './ws';

export function isDark(): boolean {
  return document.documentElement.classList.contains('theme-dark');
}

/** Paints the window dark or light and remembers the choice where the start script looks. */
export function applyTheme(dark: boolean): void {
  const root = document.documentElement;
  root.classList.toggle('theme-dark', dark);
  root.classList.toggle('theme-light', !dark);
  if (!dark) document.getElementById('theme-init-style')?.remove();
  try { localStorage.setItem('velt-theme', dark ? 'dark' : 'light'); } catch { /* private window */ }
  const params = new URLSearchParams(location.search);
  const want = dark ? '1' : '0';
  if (params.has('dark') && params.get('dark') !== want) {
    params.set('dark', want);
    history.replaceState(history.state, '', `${location.pathname}?${params}${location.hash}`);
  }
}

/** Follows the darkMode setting whenever the settings change. */
export function followThemeSetting(ws: WSClient): void {
  ws.on('settings-changed', (d) => {
    const dark = d?.settings?.darkMode;
    if (typeof dark === 'boolean' && dark !== isDark()) applyTheme(dark);
  });
}
