// The shared module every page loads. The sign-in comes first: it takes the
// token out of the address before anything else runs.
export * from './session';
export * from './dom';
export * from './api';
export * from './ws';
export * from './zoom';
export * from './clientlog';
export * from './dialogs';
export * from './format';
export * from './file-chooser';
export * from './theme';

import { pageWindowType } from './dom';
import { WSClient } from './ws';
import { initZoom } from './zoom';
import { initClientLog } from './clientlog';
import { followThemeSetting } from './theme';

export interface Page { windowType: string; ws: WSClient }

/** Common start of every page: event log, zoom keys, the colour theme and the websocket client (not yet connected). */
export function initPage(windowType: string = pageWindowType()): Page {
  initClientLog(windowType);
  initZoom(windowType);
  const ws = new WSClient(windowType);
  followThemeSetting(ws);
  return { windowType, ws };
}
