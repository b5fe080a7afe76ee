// Page zoom: Ctrl/Cmd with = + - 0 and Ctrl with the mouse wheel.
import { api } from './api';

const isMac = /Mac/.test(navigator.platform);
let zoom = 1;
let saveTimer: ReturnType<typeof setTimeout> | null = null;
let hintTimer: ReturnType<typeof setTimeout> | null = null;

export function clampZoom(z: number): number {
  return Math.round(Math.min(3, Math.max(0.5, z)) * 100) / 100;
}

export function currentZoom(): number { return zoom; }

function apply(): void {
  const root = document.documentElement;
  if (Math.abs(zoom - 1) < 0.005) {
    root.style.removeProperty('zoom');
    root.style.removeProperty('width');
    root.style.removeProperty('height');
    return;
  }
  root.style.setProperty('zoom', String(zoom));
  root.style.width = Math.floor(window.innerWidth / zoom) + 'px';
  root.style.height = Math.floor(window.innerHeight / zoom) + 'px';
}

function showHint(): void {
  let h = document.getElementById('zoom-hint');
  if (!h) {
    h = document.createElement('div');
    h.id = 'zoom-hint';
    h.className = 'zoom-hint';
    h.setAttribute('role', 'status');
    document.body.appendChild(h);
  }
  const mod = isMac ? 'Cmd' : 'Ctrl';
  h.textContent = `Zoom ${Math.round(zoom * 100)}% (${mod} =, ${mod} \u2212, ${mod} 0)`;
  h.classList.add('shown');
  if (hintTimer) clearTimeout(hintTimer);
  hintTimer = setTimeout(() => h!.classList.remove('shown'), 1500);
}

export function setZoom(z: number, windowType: string): void {
  zoom = clampZoom(z);
  apply();
  showHint();
  if (saveTimer) clearTimeout(saveTimer);
  saveTimer = setTimeout(() => {
    api('PATCH', '/zoom', { window: windowType, cssZoom: zoom }).catch(() => {});
  }, 300);
}

export function initZoom(windowType: string): void {
  const z = parseFloat(new URLSearchParams(location.search).get('zoom') || '');
  zoom = z > 0 ? clampZoom(z) : 1;
  window.addEventListener('keydown', (e) => {
    const mod = isMac ? e.metaKey : e.ctrlKey;
    if (!mod || e.altKey || e.shiftKey) return;
    if (e.key === '=' || e.key === '+') setZoom(zoom + 0.1, windowType);
    else if (e.key === '-') setZoom(zoom - 0.1, windowType);
    else if (e.key === '0') setZoom(1, windowType);
    else return;
    e.preventDefault();
  });
  window.addEventListener('wheel', (e) => {
    if (!e.ctrlKey) return;
    e.preventDefault();
    setZoom(zoom + (e.deltaY < 0 ? 0.1 : -0.1), windowType);
  }, { passive: false });
  window.addEventListener('resize', () => { if (Math.abs(zoom - 1) >= 0.005) apply(); });
}
