// Choosing a file: the program shows its native dialog (a desktop tool or the portal); where no
// dialog can be shown, the in-app file browser lists the folders through the program.
import './file-chooser.css';
import { el, clear } from './dom';
import { api, errorText } from './api';
import { messageBox, promptFields, returnFocus } from './dialogs';
import { filterPatterns, joinPath, resolveTyped } from './file-paths';
import type { Browse, BrowseEntry, FileDialog, Mkdir } from './replies';

export interface FileChoice {
  mode: 'open' | 'save';
  /** Patterns separated by ";" ("*.adi;*.adif"); empty or "*" for all files. */
  filter: string;
  title: string;
  /** The name the in-app browser proposes for a save. */
  defaultName?: string;
}

/** The chosen path, or null when the user cancelled. */
export async function chooseFile(c: FileChoice): Promise<string | null> {
  let d: FileDialog | null = null;
  try { d = await api<FileDialog>('POST', '/files/dialog', { mode: c.mode, filter: c.filter, title: c.title }); } catch { /* the in-app browser */ }
  if (d?.success && d.path) return String(d.path);
  if (d?.error === 'cancelled') return null;
  return browseForFile(c);
}

type Listing = Browse;
type Entry = BrowseEntry;

function sizeText(n: number | undefined): string {
  if (n === undefined) return '';
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / 1024 / 1024).toFixed(1)} MB`;
}

/** The in-app file browser over POST /api/files/browse and /api/files/mkdir. */
export function browseForFile(c: FileChoice): Promise<string | null> {
  const saving = c.mode === 'save';
  const folderEl = el('span', { class: 'data fb-folder', id: 'fb-folder' });
  const list = el('ul', { class: 'fb-list', id: 'fb-list', role: 'listbox', tabindex: '0', 'aria-label': 'Folders and files' });
  const name = el('input', { type: 'text', id: 'fb-name', spellcheck: 'false', autocomplete: 'off' });
  const msg = el('div', { class: 'status-line', id: 'fb-status', role: 'status', 'aria-live': 'polite' });
  const up = el('button', { type: 'button', id: 'fb-up', text: 'Up', title: 'The folder above (Backspace)' });
  const home = el('button', { type: 'button', id: 'fb-home', text: 'Home' });
  const mkdir = el('button', { type: 'button', id: 'fb-mkdir', text: 'New Folder' });
  const ok = el('button', { type: 'button', class: 'primary', id: 'fb-ok', text: saving ? 'Save' : 'Open' });
  const cancel = el('button', { type: 'button', id: 'fb-cancel', text: 'Cancel' });
  const patterns = filterPatterns(c.filter);
  const box = el('div', { class: 'modal file-browser', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'fb-title' },
    el('h2', { id: 'fb-title', text: c.title }),
    el('div', { class: 'fb-body' },
      el('div', { class: 'fb-bar' }, up, home, mkdir, el('span', { class: 'muted', text: 'Folder:' }), folderEl),
      list,
      el('label', { class: 'field', for: 'fb-name' }, el('span', { text: 'File name' }), name),
      el('div', { class: 'muted', text: `Files of type: ${patterns[0] === '*' ? 'all files' : patterns.join(', ')}` }),
      msg),
    el('div', { class: 'modal-buttons' }, ok, cancel));
  const backdrop = el('div', { class: 'modal-backdrop', id: 'file-browser' }, box);
  const prevFocus = document.activeElement as HTMLElement | null;

  let shown: Listing | null = null;
  let firstListing: Promise<void> = Promise.resolve();
  let items: { li: HTMLLIElement; e: Entry }[] = [];
  let sel = -1;
  const say = (t: string) => { msg.textContent = t; msg.className = 'status-line' + (t ? ' error' : ''); };

  return new Promise((resolve) => {
    let settled = false;
    const finish = (path: string | null) => {
      if (settled) return;
      settled = true;
      backdrop.remove();
      returnFocus(prevFocus);
      resolve(path);
    };
    const browse = async (path: string): Promise<Listing | null> => {
      try { return await api<Listing>('POST', '/files/browse', { path, mode: c.mode, filter: c.filter }); } catch (e) { say(errorText(e)); return null; }
    };
    const pick = (i: number) => {
      sel = i;
      items.forEach(({ li }, k) => li.setAttribute('aria-selected', String(k === i)));
      const it = items[i];
      if (!it) return;
      it.li.scrollIntoView({ block: 'nearest' });
      list.setAttribute('aria-activedescendant', it.li.id);
      if (!it.e.isDir && it.e.selectable) name.value = it.e.name;
      else if (it.e.isDir && !saving) name.value = '';
    };
    const show = (l: Listing) => {
      shown = l;
      say('');
      folderEl.textContent = l.path;
      list.setAttribute('aria-label', `Folders and files in ${l.path}`);
      clear(list);
      items = (l.entries ?? []).map((e, k) => {
        const li = el('li', { role: 'option', id: `fb-item-${k}`, class: e.isDir ? 'dir' : e.selectable ? '' : 'other', 'aria-selected': 'false',
          'aria-disabled': !e.isDir && !e.selectable && !saving ? 'true' : undefined },
        el('span', { class: 'fb-name', text: e.isDir ? `${e.name}/` : e.name }),
        el('span', { class: 'fb-size', text: e.isDir ? '' : sizeText(e.size) }),
        el('span', { class: 'fb-date', text: e.modified ?? '' }));
        li.addEventListener('click', () => pick(k));
        li.addEventListener('dblclick', () => { pick(k); void enter(); });
        list.append(li);
        return { li, e };
      });
      if (items.length === 0) list.append(el('li', { class: 'muted', text: '(empty folder)' }));
      sel = -1;
      list.removeAttribute('aria-activedescendant');
    };
    const go = async (path: string) => {
      const l = await browse(path);
      if (!l) return;
      if (!l.success) { say(l.error ?? 'This folder cannot be read'); return; }
      show(l);
    };
    /** Opens the selected folder or takes the selected file. */
    const enter = async () => {
      const it = items[sel];
      if (!it) return;
      if (it.e.isDir) { await go(it.e.path); list.focus(); return; }
      if (!it.e.selectable && !saving) return;
      name.value = it.e.name;
      await accept();
    };
    /** Takes what the name field says: a folder to go to, or the file chosen. */
    const accept = async () => {
      if (!shown) await firstListing;  // Enter pressed before the first folder came
      if (!shown) return;
      const typed = name.value.trim();
      if (!typed) { say(saving ? 'Type a name for the file.' : 'Choose a file.'); name.focus(); return; }
      const { folder, name: base } = resolveTyped(typed, shown.path);
      let l: Listing | null = shown;
      if (folder !== shown.path) {
        l = await browse(folder);
        if (!l) return;
        if (!l.success) { say(l.error ?? `The folder ${folder} cannot be read`); return; }
      }
      const proposed = saving ? c.defaultName ?? '' : '';
      if (!base) { show(l); name.value = proposed; return; }
      const found = (l.entries ?? []).find((e) => e.name === base);
      if (found?.isDir) { await go(found.path); name.value = proposed; return; }
      if (!saving) {
        if (!found) { if (l !== shown) show(l); say(`There is no file named ${base} in ${l.path}.`); return; }
        finish(found.path);
        return;
      }
      if (found) {
        const a = await messageBox('Replace File', `${base} already exists in ${l.path}. Replace it?`, ['Replace', 'Cancel']);
        if (a !== 'Replace') { name.focus(); return; }
      }
      finish(joinPath(l.path, base));
    };

    up.addEventListener('click', () => { if (shown) void go(shown.parent); });
    home.addEventListener('click', () => void go('~'));
    mkdir.addEventListener('click', async () => {
      if (!shown) return;
      const r = await promptFields('New Folder', `Make a folder in ${shown.path}.`, [{ id: 'folder', label: 'Folder name', required: true }], ['Create', 'Cancel']);
      if (!r) return;
      try {
        const m = await api<Mkdir>('POST', '/files/mkdir', { path: shown.path, name: r.folder });
        if (!m?.success) { say(m?.error ?? 'The folder was not made.'); return; }
        await go(m.path);
      } catch (e) { say(errorText(e)); }
    });
    ok.addEventListener('click', () => void (items[sel]?.e.isDir && !name.value.trim() ? enter() : accept()));
    cancel.addEventListener('click', () => finish(null));
    list.addEventListener('keydown', (e) => {
      const n = items.length;
      if (e.key === 'ArrowDown') { e.preventDefault(); if (n) pick(Math.min(n - 1, sel + 1)); }
      else if (e.key === 'ArrowUp') { e.preventDefault(); if (n) pick(Math.max(0, sel - 1)); }
      else if (e.key === 'Home') { e.preventDefault(); if (n) pick(0); }
      else if (e.key === 'End') { e.preventDefault(); if (n) pick(n - 1); }
      else if (e.key === 'Enter') { e.preventDefault(); void enter(); }
      else if (e.key === 'Backspace') { e.preventDefault(); if (shown) void go(shown.parent); }
    });
    name.addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); void accept(); } });
    box.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); finish(null); return; }
      if (e.key !== 'Tab') return;
      // Focus stays in the dialog.
      const f = [...box.querySelectorAll<HTMLElement>('button:not(:disabled), input, [tabindex="0"]')];
      const i = f.indexOf(document.activeElement as HTMLElement);
      if (e.shiftKey && i <= 0) { e.preventDefault(); f[f.length - 1].focus(); }
      else if (!e.shiftKey && i === f.length - 1) { e.preventDefault(); f[0].focus(); }
    });
    document.body.append(backdrop);
    // The focus goes in at once, so that Escape, Tab and typing work while the first listing is
    // on its way; a name typed by then is kept.
    let typed = false;
    name.addEventListener('input', () => { typed = true; });
    if (saving) name.value = c.defaultName ?? '';
    (saving ? name : list).focus();
    if (saving) name.select();
    firstListing = (async () => {
      const l = await browse('');
      if (l?.success) show(l);
      else say(l?.error ?? 'No folder can be listed.');
      if (!saving || typed || name.value) return;
      name.value = l?.defaultName ?? '';
      if (document.activeElement === name) name.select();
    })();
  });
}
