// Every reply the entry, edit, main, award and team windows read, and those the other windows'
// unit tests take as fixtures (skimmer, Jumbrel Month, sessions, member search, radio setup), asked of the real program and
// held to its schema in frontend/src/shared/replies.ts: strictly, so a key the schema does not
// know, or a value of another type, fails here rather than in a window. The replies, with what
// varies from run to run replaced, are the fixtures the pages' unit tests read
// (frontend/src/shared/reply-fixtures.json); this test fails when the program no longer sends
// them. VELT_RECORD_REPLIES=1 writes the file anew instead.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { connect as netConnect } from 'node:net';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startTarget, launchBrowser, api, root, standInBrowser, standInDialogs, startRBN, startRigctld } from './harness.mjs';
import { fixtureFile, loadSchemas } from './replies.mjs';

let S, relay, rbn, rig, toolsDir, dialogs, target, browser, page;
const frames = [];

before(async () => {
  S = await loadSchemas();
  // The RBN feed and the radio: the RBN stand-in and Hamlib's rigctld with its dummy rig.
  rbn = startRBN();
  rig = await startRigctld();
  relay = spawn('/usr/bin/python3', [join(root, 'tests', 'teams', 'relay_stub.py')], { stdio: ['pipe', 'pipe', 'inherit'] });
  const relayPort = await new Promise((resolve, reject) => {
    let out = '';
    const t = setTimeout(() => reject(new Error('relay stub did not start')), 20000);
    relay.stdout.on('data', (d) => {
      out += d;
      const m = /PORT (\d+)\n/.exec(out);
      if (m) { clearTimeout(t); resolve(Number(m[1])); }
    });
  });
  // The desktop's file dialogs answer a file, are cancelled, then answer a folder; a stand-in
  // browser takes the windows the program opens, and a stand-in xdg-open the folders it shows.
  toolsDir = mkdtempSync(join(tmpdir(), 'velt-replies-'));
  dialogs = standInDialogs(toolsDir);
  writeFileSync(join(toolsDir, 'xdg-open'), '#!/bin/sh\nexit 0\n', { mode: 0o755 });
  const windows = standInBrowser(toolsDir);
  // A Tuesday in March 2026 with no sprint window open: the team's VAUNT window is at hand.
  target = await startTarget({ args: ['--relay', `ws://127.0.0.1:${relayPort}/v1/ws`, '--time-anchor', '2026-03-03T10:07:30Z'], env: dialogs.env,
    browser: windows.path });
  // The roster's address is a closed port here: a download fails at once.
  await api(target.url, 'PATCH', '/settings', { myCallsign: 'QX1OP', myGridsquare: 'FN42', apMyVELT: '1234C', firstRun: false, immediateSaveQso: false,
    membershipURL: 'https://127.0.0.1:9/roster.txt' });
  // A window that only listens: the log's change messages reach every registered window.
  browser = await launchBrowser();
  page = await (await browser.newContext()).newPage();
  page.on('websocket', (ws) => ws.on('framereceived', (f) => { try { frames.push(JSON.parse(f.payload)); } catch { /* binary */ } }));
  await page.goto(target.address('/userguide.html'));
  await waitFor(() => frames.some((m) => m.type === 'server-boot'), 'the listening window registers');
});
after(async () => {
  await browser?.close();
  await target?.close();
  relay?.stdin.end();
  rbn?.stop();
  rig?.proc.kill('SIGTERM');
  if (toolsDir) rmSync(toolsDir, { recursive: true, force: true });
});

/** Waits for a condition the program reaches by itself (the statistics follow a change a moment later). */
async function waitFor(cond, what) {
  for (let i = 0; i < 600; i++) {
    if (await cond()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`waited a minute for ${what}`);
}

/** Sends rigctld one command on a connection of its own, as another program on the radio does. */
function rigctldSays(port, command) {
  return new Promise((resolve, reject) => {
    const c = netConnect(port, '127.0.0.1', () => c.write(`${command}\n`));
    c.on('data', (d) => { if (String(d).includes('\n')) { c.destroy(); resolve(String(d)); } });
    c.on('error', reject);
  });
}

const f = (k, v) => `<${k}:${v.length}>${v}`;
const ROSTER = 'VELTNR|CALL|NAME|QTH|SPC|OTHER|NR|DX|JOIN|KEST|OSPR|TX8|FAL|ENTITY|STATUS|LAST\n'
  + '1234C|QX1OP|Olive|Salem|OR||1234|291|2015-01-01|2019-01-01||||United States||Stone\n'
  + '101C|K4NYM|Xena|Atlanta|GA|K4OLD|101|291|2015-03-05|2019-01-01||||United States||Warrior\n'
  + '102C|QA1AA|Yuri|Boston|MA||102|291|2015-03-05|2025-06-01||||United States||Ames\n';
// K4NYM on 20 m only (with a bug, an hour long, at 5 W, from EM73); QA1AA on 40 m in a sprint with a QSL sent, before
// the day that member became a Kestrel (so a QSO now is new credit).
const LOG = 'log\n<ADIF_VER:5>3.1.4\n<EOH>\n'
  + f('QSO_DATE', '20250110') + f('TIME_ON', '1200') + f('TIME_OFF', '1300') + f('CALL', 'K4NYM') + f('BAND', '20m')
  + f('FREQ', '14.040') + f('MODE', 'CW') + f('VELT', '101C') + f('STATE', 'GA') + f('TX_PWR', '5') + f('GRIDSQUARE', 'EM73')
  + f('MY_MORSE_KEY_TYPE', 'BUG') + '<EOR>\n'
  + f('QSO_DATE', '20250111') + f('TIME_ON', '1300') + f('CALL', 'QA1AA') + f('BAND', '40m') + f('FREQ', '7.030')
  + f('MODE', 'CW') + f('QSL_SENT', 'Y') + f('APP_VELTLOGGER_EVENT', 'VELT-ZAV') + '<EOR>\n';
// Q7X/3 in the Q7X month of 2027, VE3AA in the CJUM month of 2026.
const JUM_LOG = 'jum\n<EOH>\n'
  + f('QSO_DATE', '20270105') + f('TIME_ON', '1200') + f('CALL', 'Q7X/3') + f('BAND', '20m') + f('MODE', 'CW') + '<EOR>\n'
  + f('QSO_DATE', '20260907') + f('TIME_ON', '1200') + f('CALL', 'VE3AA') + f('BAND', '40m') + f('MODE', 'CW') + '<EOR>\n';
const QSO = { date: '2026-03-03', timeOn: '10:00:00', call: 'QB2BB', band: '40M', freq: '7.031', mode: 'CW', rstSent: '599', rstRcvd: '579' };
const APPLICANT = { callsign: 'QX1OP', firstName: 'Olive', lastName: 'Stone', velt: '1234C' };

// The routes, in the order they are asked (each leaves the log as the next expects it):
// [fixture name, schema, method, path, body, options]. A path or body may be made of the replies before it; a
// function as the method runs a step that is no reply. Options: record (false: checked, not kept)
// and pick (the part of the reply that is kept, when the rest differs from run to run).
const ROUTES = (data) => [
  ['memberSearchNoRoster', 'MemberSearch', 'GET', '/membership/search?q=boston'],
  ['membershipLoad', 'MembershipLoad', 'POST', '/membership/load', { path: join(data, 'roster.txt') }],
  ['load', 'LoadResult', 'POST', '/files/load', { path: join(data, 'log.adi') }],
  // Each run gives row ids from a start of its own: the fixtures hold them counted from 1.
  ['rowIdsAtLoad', 'RowIDs', 'GET', '/log/row-ids', undefined, { record: false }],
  // The entry and edit windows.
  ['settings', 'Settings', 'GET', '/settings'],
  ['stationIdentity', 'StationIdentity', 'GET', '/log/station-identity'],
  ['sprintState', 'SprintState', 'GET', '/sprint/state'],
  ['radioStatus', 'RadioStatus', 'GET', '/radio/status'],
  ['validate', 'Validation', 'POST', '/qsos/validate', { ...QSO, call: 'K4NYM', grid: 'xx', velt: '101C', txPower: '', rxPower: '', dxcc: '', timeOff: '' }],
  ['validateEmpty', 'Validation', 'POST', '/qsos/validate', { call: '', date: '', timeOn: '', timeOff: '', freq: 'x', band: '', grid: 'ZZ', txPower: '', rxPower: '', rstSent: '', rstRcvd: '', velt: '', dxcc: '' }],
  // A 2190 m QSO that ended before it began.
  ['validateOutsideBands', 'Validation', 'POST', '/qsos/validate', { ...QSO, call: 'K4NYM', timeOff: '09:00:00', freq: '0.1375', band: '2190M', grid: 'xx', txPower: '', rxPower: '', velt: '', dxcc: '' }],
  ['memberByCall', 'MemberLookup', 'GET', '/membership/lookup/call/K4NYM?date=2026-03-03'],
  ['memberByPastCall', 'MemberLookup', 'GET', '/membership/lookup/call/K4OLD?date=2026-03-03'],
  ['memberByCallUnknown', 'MemberLookup', 'GET', '/membership/lookup/call/ZZ9ZZ'],
  ['memberByNumber', 'MemberLookup', 'GET', '/membership/lookup/velt/101?date=2026-03-03'],
  // The member search window.
  ['memberSearch', 'MemberSearch', 'GET', '/membership/search?q=boston'],
  ['memberSearchExact', 'MemberSearch', 'GET', '/membership/search?q=k4nym&exact=1'],
  ['memberSearchNone', 'MemberSearch', 'GET', '/membership/search?q=zz9zz&exact=1'],
  ['grid', 'GridAnswer', 'GET', '/grid/K4NYM'],
  ['qrzUnreachable', 'QRZAnswer', 'GET', '/qrz/lookup/K4NYM'],
  ['notesExist', 'NotesExist', 'GET', '/notes/exists?callsign=K4NYM&velt=101C'],
  ['previousOtherBand', 'PreviousQSOs', 'GET', '/qsos/previous/K4NYM?band=40m'],
  ['previousSameBand', 'PreviousQSOs', 'GET', '/qsos/previous/K4NYM?band=20m'],
  ['previousNewLevel', 'PreviousQSOs', 'GET', '/qsos/previous/QA1AA?band=20m'],
  ['previousPartial', 'PreviousQSOs', 'GET', '/qsos/previous/QA1?band=20m&partial=true'],
  ['previousNone', 'PreviousQSOs', 'GET', '/qsos/previous/ZZ9ZZ?band=40m'],
  ['previousBlank', 'PreviousQSOs', 'GET', '/qsos/previous/%20?band=40m'],
  ['add', 'QSOChange', 'POST', '/qsos', QSO],
  ['addRefused', 'QSOChange', 'POST', '/qsos', { ...QSO, call: '' }],
  ['addSelfQSO', 'QSOChange', 'POST', '/qsos', { ...QSO, call: 'QX1OP' }],
  ['update', 'QSOChange', 'PUT', (raw) => `/qsos/0?rowId=${raw.rowIdsAtLoad.ids[0]}`, { ...QSO, call: 'K4NYM', date: '2025-01-10', timeOn: '12:00:00', band: '20M', freq: '14.040', velt: '101C', comment: 'edited' }],
  // The main window.
  ['qso', 'QSORow', 'GET', '/qsos/1'],
  ['page', 'LogPage', 'GET', '/log/qsos/page?offset=0&limit=100'],
  ['rowIds', 'RowIDs', 'GET', '/log/row-ids'],
  ['rowIdsBetween', 'RowIDs', 'GET', (raw) => `/log/row-ids?from=${raw.rowIds.ids[0]}&to=${raw.rowIds.ids[1]}`],
  ['logPath', 'LogPath', 'GET', '/log/path'],
  ['changes', 'LogChanges', 'GET', '/log/changes'],
  // The sessions window and the main window's sessions line: the changes started a session.
  ['sessions', 'Sessions', 'GET', '/journal/sessions'],
  ['sessionsStats', 'SessionsStats', 'GET', '/journal/sessions/stats'],
  // The statistics follow the changes a moment later: one member QSO, K4NYM's.
  ['waitStats', null, async () => waitFor(async () => (await api(target.url, 'GET', '/stats')).qsoCount === 1, 'the statistics of the member QSO')],
  ['stats', 'Stats', 'GET', '/stats'],
  ['spcs', 'SPCList', 'GET', '/stats/spcs'],
  ['sort', 'Sorted', 'POST', '/log/sort', { field: 'date', order: 'asc' }],
  ['search', 'LogSearch', 'POST', '/log/search', { text: 'QB2', fields: ['call'], direction: 'next', startRow: 0 }],
  ['searchNotFound', 'LogSearch', 'POST', '/log/search', { text: 'ZZ9', fields: ['call'], direction: 'next', startRow: 0 }],
  ['searchPastEnd', 'LogSearch', 'POST', '/log/search', { text: 'K4NYM', fields: ['call'], direction: 'next', startRow: 1 }],
  ['searchPastBeginning', 'LogSearch', 'POST', '/log/search', { text: 'QB2', fields: ['call'], direction: 'previous', startRow: 1 }],
  ['revertAdded', 'QSORevert', 'POST', '/qsos/2/revert', {}],
  ['revertEdited', 'QSORevert', 'POST', '/qsos/0/revert', {}],
  // K4NYM's state is back: Georgia counts once the statistics have followed.
  ['waitSPCs', null, async () => waitFor(async () => (await api(target.url, 'GET', '/stats')).spcCount === 1, 'the statistics of the restored QSO')],
  ['spcsWorked', 'SPCList', 'GET', '/stats/spcs'],
  ['deleteRefused', 'QSODeletion', 'DELETE', '/qsos/9'],
  ['version', 'Version', 'GET', '/version'],
  ['updateStatus', 'UpdateStatus', 'GET', '/update/status'],
  ['debugLogging', 'DebugLogging', 'GET', '/debug/logging'],
  ['recentFiles', 'RecentFiles', 'GET', '/files/recent'],
  ['settingsStatus', 'SettingsStatus', 'GET', '/settings/status'],
  ['radioConfigs', 'RadioConfigs', 'GET', '/radio/configs'],
  ['membershipStatus', 'MembershipStatus', 'GET', '/membership/status'],
  ['membershipFileStatus', 'MembershipFileStatus', 'GET', '/membership/file-status'],
  ['eventPreferences', 'EventPreferences', 'GET', '/events/preferences'],
  ['upcomingEvents', 'UpcomingEvents', 'GET', '/events/upcoming'],
  ['gridSquares', 'GridSquares', 'GET', '/tools/gridsquares'],
  ['sprintSettings', 'SprintSettings', 'GET', '/sprint/settings'],
  ['gridFillStatus', 'GridFill', 'GET', '/qrz/fill-grids/status'],
  ['browse', 'Browse', 'POST', '/files/browse', { path: join(data, 'browse'), mode: 'open', filter: '*.adi;*.adif' }],
  ['save', 'SaveResult', 'POST', '/files/save', { force: false }],
  ['saveAs', 'SaveResult', 'POST', '/files/save-as', { path: join(data, 'copy.adi') }],
  ['startupLog', 'StartupLog', 'GET', '/files/startup-log'],
  ['merge', 'MergeResult', 'POST', '/files/merge-path', { path: join(data, 'log.adi') }],
  ['addVELTNumbers', 'AddVELTNumbers', 'POST', '/tools/add-velt-numbers', { scope: 'all-cw' }],
  ['browseMissing', 'Browse', 'POST', '/files/browse', { path: join(data, 'no such folder'), mode: 'open', filter: '*' }],
  ['mkdir', 'Mkdir', 'POST', '/files/mkdir', { path: join(data, 'browse'), name: 'contests' }],
  ['mkdirRefused', 'Mkdir', 'POST', '/files/mkdir', { path: join(data, 'browse'), name: '../up' }],
  ['fileDialog', 'FileDialog', 'POST', '/files/dialog', { mode: 'open', filter: '*.adi;*.adif', title: 'Open Log' }],
  ['fileDialogCancelled', 'FileDialog', 'POST', '/files/dialog', { mode: 'open', filter: '*.adi;*.adif', title: 'Open Log' }],
  ['exportName', 'Export', 'POST', '/files/export', { format: 'delimited', delimiter: 'comma', nameOnly: true }],
  ['exportDelimited', 'Export', 'POST', '/files/export', { format: 'delimited', delimiter: 'comma', path: join(data, 'log.csv') }],
  ['exportSelectedName', 'Export', 'POST', '/files/export-selected', () => ({ ids: [rowBase], format: 'adif', nameOnly: true })],
  ['exportSelected', 'Export', 'POST', '/files/export-selected', () => ({ ids: [rowBase], format: 'adif', path: join(data, 'one.adi') })],
  ['sprintSettingsSave', 'SprintSettingsSave', 'POST', '/sprint/settings', { bonusStationCallsign: 'QX0VLT', additionalBonusPoints: 5, kestrelPtsPerBand: 5, ospreyPtsPerBand: 10, falconPtsPerBand: 15, bonusStationPtsPerBand: 25 }],
  ['backfill', 'Backfill', 'POST', '/sprint/backfill', { mode: 'sync' }],
  ['debugLoggingOff', 'DebugLoggingSet', 'POST', '/debug/logging', { enabled: false }],
  // The report describes this machine: checked, not kept as a fixture.
  ['diagnostics', 'Diagnostics', 'POST', '/debug/diagnostics', {}, { record: false }],
  ['logsFolder', 'FolderOpen', 'POST', '/debug/logs/open-folder'],
  ['directoryDialog', 'FileDialog', 'POST', '/files/directory-dialog', { title: 'Choose data directory' }],
  ['windowOpen', 'WindowOpen', 'POST', '/window/open', { path: '/qsostats.html', width: 0, height: 0, switchLayout: false }],
  ['membershipDownloadFailed', 'MembershipDownload', 'POST', '/membership/download'],
  // The award windows.
  ['constants', 'Constants', 'GET', '/constants'],
  ['operator', 'Operator', 'GET', '/operator'],
  ['awardLogInfo', 'AwardLogInfo', 'GET', '/awards/log-info'],
  ['awardLoadLog', 'AwardLoadLog', 'POST', '/awards/load-log', { filePath: join(data, 'browse', 'field day.adi') }],
  ['awardLogInfoAlternate', 'AwardLogInfo', 'GET', '/awards/log-info'],
  ['awardClearLog', 'AwardClearLog', 'POST', '/awards/clear-log', {}],
  ['awardsFolder', 'FolderOpen', 'POST', '/awards/folder/open', {}],
  ['kof', 'KOFStatus', 'GET', '/awards/kof?velt=1234'],
  ['dx', 'DXStatus', 'GET', '/awards/dx?velt=1234&dxcc=291'],
  ['prefix', 'PrefixStatus', 'GET', '/awards/prefix?velt=1234'],
  ['qrp', 'QRPStatus', 'GET', '/awards/qrp?velt=1234'],
  ['palaver', 'PalaverStatus', 'GET', '/awards/palaver?velt=1234'],
  ['qvr', 'QVRStatus', 'GET', '/awards/qvr?velt=1234'],
  ['was', 'WASStatus', 'GET', '/awards/was?velt=1234'],
  ['tamarack', 'TamarackStatus', 'GET', '/awards/tamarack?velt=1234'],
  ['kofApplication', 'Application', 'POST', '/awards/kof/application', { ...APPLICANT, band: '20m', awardType: 'C' }],
  ['qvrApplication', 'Application', 'POST', '/awards/qvr/application', APPLICANT],
  ['fullProgress', 'FullProgress', 'GET', '/awards/full-progress'],
  // The team window, with a team of its own in the VAUNT window.
  ['teamStateAlone', 'TeamState', 'GET', '/teams/state'],
  ['teamScoreboardNone', 'TeamScoreboard', 'GET', '/teams/scoreboard'],
  ['teamCreate', 'TeamAction', 'POST', '/teams/create', { name: 'Owls', station: 'QX7TM' }],
  ['teamChat', 'TeamAction', 'POST', '/teams/chat', { text: 'hello team' }],
  // A message to a call that is not connected comes back as undelivered.
  ['teamDM', 'TeamAction', 'POST', '/teams/dm', { to: 'QX9ZZ', text: 'hello' }],
  ['waitDM', null, async () => waitFor(async () => (await api(target.url, 'GET', '/teams/state')).dms.length === 1, 'the undelivered message')],
  ['teamStateUndelivered', 'TeamState', 'GET', '/teams/state'],
  ['teamChime', 'TeamAction', 'POST', '/teams/chime', { muted: true }],
  ['teamsFolder', 'FolderOpen', 'POST', '/teams/folder/open'],
  ['teamDisconnect', 'TeamAction', 'POST', '/teams/disconnect'],
  ['teamJoin', 'TeamAction', 'POST', '/teams/join', (raw) => ({ code: raw.teamCreate.code })],
  ['teamJoinVaunt', 'TeamAction', 'POST', '/teams/event/join-vaunt', { discard: true }],
  ['teamAdd', 'QSOChange', 'POST', '/qsos', { ...QSO, call: 'K4NYM', velt: '101C' }],
  // The relay hands back the QSO and the operator's status a moment later.
  ['waitTeam', null, async () => waitFor(async () => {
    const st = await api(target.url, 'GET', '/teams/state');
    return st.teamQsos === 1 && st.members.every((m) => m.hasStatus);
  }, 'the team count of one QSO and the status of its operator')],
  ['teamState', 'TeamState', 'GET', '/teams/state'],
  ['teamScoreboard', 'TeamScoreboard', 'GET', '/teams/scoreboard'],
  ['teamOpMode', 'TeamAction', 'POST', '/teams/opmode', { op: 'RUN' }],
  ['teamResume', 'TeamAction', 'POST', '/teams/resume', {}],
  ['teamLeave', 'TeamAction', 'POST', '/teams/event/leave', {}],
  ['teamLeaveTeam', 'TeamAction', 'POST', '/teams/leave-team', (raw) => ({ code: raw.teamCreate.code })],
  // Back in the main window, on the Sunday of a sprint weekend.
  ['clock', null, async () => api(target.url, 'POST', '/dev/time-anchor', { anchor: '2026-03-15T12:00:00Z' })],
  ['sprintJoin', 'SprintState', 'POST', '/sprint/join', { sprintType: 'ZAV' }],
  ['previousInSprint', 'PreviousQSOs', 'GET', '/qsos/previous/QA1AA?band=40m&sprintOnly=true'],
  ['sprintAdd', 'QSOChange', 'POST', '/qsos', { ...QSO, date: '2026-03-15', timeOn: '11:00:00', call: 'QA1AA', band: '20M', freq: '14.040' }],
  ['previousInSprintWorked', 'PreviousQSOs', 'GET', '/qsos/previous/QA1AA?band=40m&sprintOnly=true'],
  ['previousInSprintDupe', 'PreviousQSOs', 'GET', '/qsos/previous/QA1AA?band=20m&sprintOnly=true'],
  ['sprintLeave', 'SprintState', 'POST', '/sprint/leave', {}],
  ['newLog', 'LogGen', 'POST', '/log/new', {}],
  ['closeLog', 'LogGen', 'POST', '/log/close', {}],
  // The skimmer and the Jumbrel Month window, with a log of both events' stations, out of season
  // and then in the Q7X season of January with the RBN stand-in as the feed: a Q7X area station is heard.
  ['loadJUM', null, async () => api(target.url, 'POST', '/files/load', { path: join(data, 'jum.adi') })],
  ['jumProgress', 'JUMProgress', 'GET', '/jum/progress'],
  ['skimmerLookupNotReady', 'SkimmerLookup', 'GET', '/skimmer/lookup?q=K4NYM'],
  ['rbnConnect', null, async () => {
    await api(target.url, 'POST', '/dev/time-anchor', { anchor: '2027-01-10T12:00:00Z' });
    const { port } = await rbn.wait('listening');
    await api(target.url, 'PATCH', '/settings', { rbnHost: `127.0.0.1:${port}`, rbnSpotterListURL: 'https://127.0.0.1:9/spotters' });
    await api(target.url, 'POST', '/rbn/connect', {});
    await rbn.wait('login');
    await waitFor(async () => (await api(target.url, 'GET', '/skimmer/lookup?q=K4NYM')).ready, 'the lookup of the connected feed');
  }],
  ['skimmerLookup', 'SkimmerLookup', 'GET', '/skimmer/lookup?q=K4NYM'],
  ['skimmerLookupNotMember', 'SkimmerLookup', 'GET', '/skimmer/lookup?q=ZZ9ZZ'],
  ['q7xHeard', null, async () => waitFor(async () => {
    rbn.send('DX de FAR9-#:    14050.0  Q7X/3        CW    14 dB  22 WPM  CQ      1200Z');
    return (await api(target.url, 'GET', '/jum/progress')).live?.slots.length === 1;
  }, 'the live Q7X station')],
  ['jumProgressLive', 'JUMProgress', 'GET', '/jum/progress'],
  ['rbnDisconnect', null, async () => api(target.url, 'POST', '/rbn/disconnect', {})],
  // The radio setup window on rigctld: a QSY from the program, then the dial turned on the radio.
  ['radioConnect', null, async () => {
    const c = await api(target.url, 'POST', '/radio/configs', { name: 'Dummy', transportType: 'rigctld' });
    await api(target.url, 'PUT', `/radio/configs/${c.id}`, { ...c, tcpHost: '127.0.0.1', tcpPort: rig.port });
    // On a busy machine rigctld can miss the connect's exchange limit: the program then answers a
    // sentence ("Could not connect to ..."), not JSON, and the connect is asked for again.
    await waitFor(async () => {
      try { await api(target.url, 'POST', '/radio/connect', { configId: c.id }); } catch { return false; }
      return (await api(target.url, 'GET', '/radio/status')).connected;
    }, 'the radio connected');
    await api(target.url, 'POST', '/radio/log/clear');
    await api(target.url, 'POST', '/radio/frequency', { freqHz: 7030000 });
    await rigctldSays(rig.port, 'F 7031000');
    await waitFor(async () => (await api(target.url, 'GET', '/radio/status')).freqHz === 7031000, 'the new frequency read');
    await api(target.url, 'POST', '/radio/disconnect');
  }],
  // The reads of the old frequency between the two, as many as the machine's pace allows, are left out.
  ['radioLog', 'RadioLog', 'GET', '/radio/log', undefined, {
    pick: (log) => [log.find((e) => e.direction === 'tx'), log.find((e) => e.direction === 'rx' && !e.suppressedCount)]
      .map((e) => ({ ...e, time: '<time>' })),
  }],
];

// Values that differ from run to run, by key: the fixture holds "<key>" for such a text, 0 for a number.
const VARIES = new Set(['ts', 'now', 'lastDownloaded', 'membershipLastDownloaded', 'code', 'timeRemainingSec', 'modified',
  'dirName', 'timestamp', 'totalSize', 'ageSec',
  'size', 'version', 'appVersion', 'commitSHA', 'commitDate', 'treeSHA', 'buildDate', 'platform', 'executablePath',
  'execDirPath', 'modTime']);
// The first row id of this run: row ids are kept counted from 1.
let rowBase = 1;
const rowNumber = (id) => (id > 0 ? id - rowBase + 1 : id);
function normalise(v, data, key = '') {
  if (key === 'ids' && Array.isArray(v)) return v.map(rowNumber);
  if (key === 'rowId' && typeof v === 'number') return rowNumber(v);
  if (Array.isArray(v)) return v.map((x) => normalise(x, data));
  if (v && typeof v === 'object') return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, normalise(x, data, k)]));
  if (VARIES.has(key) && typeof v === 'string') return `<${key}>`;
  if (VARIES.has(key) && typeof v === 'number') return 0;
  // A distance or bearing is kept to six places, what any machine's arithmetic agrees on.
  if (typeof v === 'number' && !Number.isInteger(v)) return Math.round(v * 1e6) / 1e6;
  // A refused connection's text carries how long the refusal took.
  if (typeof v === 'string') return v.split(data).join('<data>').split(root).join('<root>').replace(/after \d+ ms/g, 'after <ms> ms');
  return v;
}

async function ask(method, path, body) {
  const headers = { 'X-Velt-Token': target.token, ...(body ? { 'Content-Type': 'application/json' } : {}) };
  const r = await fetch(target.url + '/api' + path, { method, headers, body: body ? JSON.stringify(body) : undefined });
  const text = await r.text();
  assert.equal(r.status, 200, `${method} ${path}: ${r.status} ${text}`);
  return JSON.parse(text);
}

/** Notes each way a reply differs from its schema, one line per problem. */
const problems = [];
function check(schema, reply, what) {
  const r = S[schema].safeParse(reply);
  if (!r.success) problems.push(`${what} does not match ${schema}:\n${r.error.issues.map((i) => `  ${i.path.join('.')}: ${i.message}`).join('\n')}\n  ${JSON.stringify(reply).slice(0, 1500)}`);
}

test('every reply the windows read matches its schema, and the recorded fixtures', async () => {
  const data = target.data;
  writeFileSync(join(data, 'roster.txt'), ROSTER);
  writeFileSync(join(data, 'log.adi'), LOG);
  writeFileSync(join(data, 'jum.adi'), JUM_LOG);
  mkdirSync(join(data, 'browse', 'older'), { recursive: true });
  writeFileSync(join(data, 'browse', 'field day.adi'), LOG);
  writeFileSync(join(data, 'browse', 'notes.txt'), 'not a log\n');
  dialogs.answer(join(data, 'browse', 'field day.adi'));
  dialogs.answer('CANCEL');
  dialogs.answer(join(data, 'browse', 'older'));
  const replies = {}, raw = {};
  for (const [name, schema, method, path, body, { record = true, pick = (r) => r } = {}] of ROUTES(data)) {
    if (typeof method === 'function') { await method(); continue; }
    const at = typeof path === 'function' ? path(raw) : path;
    const reply = await ask(method, at, typeof body === 'function' ? body(raw) : body);
    check(schema, reply, `${method} ${at}`);
    raw[name] = reply;
    if (name === 'rowIdsAtLoad') rowBase = Math.min(...reply.ids);
    if (record) replies[name] = normalise(pick(reply), data);
  }
  // The log's change messages the listening window heard, one of each kind.
  const kinds = { 'qso-added': 'QSOAddedMessage', 'qso-updated': 'QSOUpdatedMessage', 'qso-deleted': 'QSODeletedMessage', 'qso-reverted': 'QSORevertedMessage' };
  await waitFor(() => Object.keys(kinds).every((k) => frames.some((m) => m.type === k)), 'one change message of each kind')
    .catch((e) => { throw new Error(`${e.message}; heard ${JSON.stringify(frames.map((m) => m.type))}`); });
  for (const [type, schema] of Object.entries(kinds)) {
    const seen = frames.filter((m) => m.type === type);
    for (const m of seen) check(schema, m.data, `the "${type}" message`);
    replies[`message:${type}`] = normalise(seen[0].data, data);
  }
  await waitFor(() => frames.some((m) => m.type === 'teams-state'), 'the team state pushed to the windows');
  for (const m of frames.filter((x) => x.type === 'teams-state')) check('TeamState', m.data, 'the "teams-state" message');
  assert.deepEqual(problems, []);

  if (process.env.VELT_RECORD_REPLIES === '1') {
    writeFileSync(fixtureFile, JSON.stringify(replies, null, 1) + '\n');
    return;
  }
  const recorded = JSON.parse(readFileSync(fixtureFile, 'utf8'));
  for (const name of new Set([...Object.keys(recorded), ...Object.keys(replies)])) {
    assert.deepEqual(replies[name], recorded[name],
      `the program's reply "${name}" differs from the recorded fixture (record them again with VELT_RECORD_REPLIES=1 once the change is meant)`);
  }
});
