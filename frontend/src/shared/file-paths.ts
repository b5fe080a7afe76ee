// Path rules of the in-app file browser that need no page: joining a name to a folder and
// reading what the user typed in the name field.

/** The folder joined with one name ("/" stays single). */
export function joinPath(folder: string, name: string): string {
  return folder.endsWith('/') ? folder + name : `${folder}/${name}`;
}

/**
 * What a typed name means in the folder shown: the folder to list (absolute, or starting with
 * "~" for the program to expand) and the name to find there (empty: just go to the folder).
 * A plain name stays in the shown folder; a relative path is taken from it.
 */
export function resolveTyped(typed: string, shown: string): { folder: string; name: string } {
  const t = typed.trim();
  if (t === '~') return { folder: '~', name: '' };
  const cut = t.lastIndexOf('/');
  if (cut < 0) return { folder: shown, name: t };
  let folder = t.slice(0, cut) || '/';
  if (!folder.startsWith('/') && folder !== '~' && !folder.startsWith('~/')) folder = joinPath(shown, folder);
  return { folder, name: t.slice(cut + 1) };
}

/** The patterns of a dialog filter ("*.adi;*.adif"), as the program reads them; "*" for all files. */
export function filterPatterns(filter: string): string[] {
  const p = filter.split(';').map((s) => s.trim()).filter(Boolean);
  return p.length === 0 || p.includes('*') ? ['*'] : p;
}
