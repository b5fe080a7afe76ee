// The shape of every reply the entry, edit, main, award and team windows read, and of those the
// other windows' unit tests take as fixtures, written once.
// The pages take their types from here (z.infer); tests/browser/replies.test.mjs asks the real
// program each route and holds its reply to the schema, strictly (an unknown key or a wrong type
// fails), and records the replies as the fixtures the pages' unit tests read
// (reply-fixtures.json beside this file; after a change of a reply, record them again with
// VELT_RECORD_REPLIES=1 and the browser test command on that one file).
// A key the program leaves out when it is empty or false is optional here.
import { z } from 'zod';

const str = z.string();
const int = z.int();
const num = z.number();
const bool = z.boolean();
/** Keyed by band ("20m" … "ALL"). */
const byBand = <T extends z.ZodType>(t: T) => z.record(z.string(), t);

// ---------------------------------------------------------------- QSO rows

/** One QSO as every window receives it. */
export const QSORow = z.strictObject({
  rowNum: int, masterIndex: int, date: str, timeOn: str, timeOff: str, call: str, name: str, freq: str, band: str,
  mode: str, rstSent: str, rstRcvd: str, velt: str, qth: str, state: str, country: str, spc: str, dxcc: int,
  qsl: z.enum(['', 'S', 'R', 'S/R']), qslSent: str, qslRcvd: str, grid: str,
  txPower: num.optional(), rxPower: num.optional(), keyType: str, modified: bool, comment: str,
  contestId: str.optional(), veltEvent: str.optional(), stationCallsign: str.optional(), operator: str.optional(),
  myGrid: str.optional(), rowId: int.optional(),
});

/** POST /qsos and PUT /qsos/{index}. */
export const QSOChange = z.strictObject({ success: bool, message: str, warning: str.optional(), qso: QSORow, index: int });
/** DELETE /qsos/{index}. */
export const QSODeletion = z.strictObject({ success: bool, message: str, warning: str.optional() });
/** POST /qsos/{index}/revert. */
export const QSORevert = z.strictObject({
  success: bool, message: str, action: str, newIndex: int.optional(), warning: str.optional(),
});

/** GET /qsos/previous/{call}. */
export const PreviousQSO = z.strictObject({
  index: int, rowId: int.optional(), date: str, time: str, call: str, velt: str, band: str, keyType: str,
  event: str.optional(), isDupe: bool,
});
export const LifetimeBand = z.strictObject({ band: str, latestDate: str });
export const PreviousQSOs = z.strictObject({
  success: bool, message: str.optional(), qsos: z.array(PreviousQSO).nullable(), count: int, sprintActive: bool,
  sprintType: str.optional(), sprintLabel: str.optional(), sprintWorkedBands: z.array(str),
  lifetimeBands: z.array(LifetimeBand).optional(), sprintNewMultiplier: z.literal(true).optional(),
  memberLevel: str.optional(), newLevelCredit: str.optional(),
});

/** POST /qsos/validate. */
export const FieldVerdict = z.strictObject({ valid: bool, message: str.optional(), band: str.optional() });
export const Validation = z.strictObject({ fields: z.record(z.string(), FieldVerdict), valid: bool });

/** GET /log/qsos/page. */
export const LogPage = z.strictObject({ rows: z.array(QSORow), total: int, offset: int, limit: int });
/** GET /log/row-ids. */
export const RowIDs = z.union([
  z.strictObject({ success: z.literal(true), ids: z.array(int) }),
  z.strictObject({ success: z.literal(false), message: str }),
]);
/** POST /log/search. */
export const LogSearch = z.strictObject({
  found: bool, index: int, atEnd: z.literal(true).optional(), atBeginning: z.literal(true).optional(),
  totalMatches: int, matchIndex: int.optional(),
});
/** GET /log/changes. */
export const LogChanges = z.strictObject({ added: int, edited: int, deleted: int, total: int, hasChanges: bool });
export const LogPath = z.strictObject({ path: str });
export const StationIdentity = z.strictObject({ station: str, operator: str, headerOperator: str });
/** POST /log/new, /log/close. */
export const LogGen = z.strictObject({ status: z.literal('ok'), logGen: int });
export const Sorted = z.strictObject({ success: bool, message: str.optional() });
/** GET /stats. */
export const Stats = z.strictObject({
  qsoCount: int, spcCount: int, csLogged: int, tsLogged: int, ssLogged: int, uniqueMembers: int, rawScore: int,
  kofBonus: int, sprintBonus: int, sprintScore: int, isSprintLog: bool, sprintName: str, vauntCount: int, vauntLabel: str,
});

/** GET /stats/spcs: the SPCs worked, each list null when empty. */
export const SPCList = z.strictObject({
  us: z.array(str).nullable(), ca: z.array(str).nullable(), dx: z.array(str).nullable(), dxTotal: int, sprintScope: str.optional(),
});

// ---------------------------------------------------------------- files

export const LoadResult = z.strictObject({
  success: bool, message: str, qsoCount: int, filePath: str, selfQSOCount: int.optional(), selfQSOCallsign: str.optional(),
  logGen: int, logStationCall: str.optional(), logOperatorCall: str.optional(), logTeamLog: z.literal(true).optional(),
  logStationCallDerived: z.literal(true).optional(), logStationCalls: z.array(str).optional(),
});
export const SaveResult = z.strictObject({
  success: bool, message: str, filePath: str, staleFile: z.literal(true).optional(), logChanged: z.literal(true).optional(),
  qsoCount: int,
});
export const MergeResult = z.strictObject({
  success: bool, message: str, addedCount: int, skippedCount: int, totalProcessed: int, qsoCount: int,
  importNoteCount: int.optional(), importNotesFile: str.optional(), nonQualifyingCount: int.optional(),
  skippedQSOsFile: str.optional(), logGen: int, warning: str.optional(),
});
/** POST /files/mkdir: the new folder, or why there is none. */
export const Mkdir = z.union([
  z.strictObject({ success: z.literal(true), path: str }),
  z.strictObject({ success: z.literal(false), error: str }),
]);
/** POST /files/dialog: the chosen path, or why there is none. */
export const FileDialog = z.strictObject({ success: bool, path: str.optional(), error: str.optional() });
/** POST /files/export and /files/export-selected. */
export const Export = z.strictObject({
  success: bool, message: str.optional(), content: str.optional(), contentBase64: str.optional(), filename: str.optional(),
  path: str.optional(), count: int.optional(),
});
export const RecentFiles = z.strictObject({ files: z.array(str) });
export const StartupLog = z.strictObject({ path: str });
export const BrowseEntry = z.strictObject({ name: str, path: str, isDir: bool, selectable: bool, size: int, modified: str.optional() });
export const Browse = z.strictObject({
  success: bool, path: str, parent: str, home: str, entries: z.array(BrowseEntry).nullable(),
  defaultName: str.optional(), error: str.optional(),
});

/** One journal session of GET /journal/sessions. */
export const Session = z.strictObject({
  dirName: str, logName: str, timestamp: str, snapshotQSOs: int, hasJournal: bool, snapshotLost: z.literal(true).optional(),
});
export const Sessions = z.strictObject({ success: bool, message: str, sessions: z.array(Session).nullable() });
/** GET /journal/sessions/stats: the sessions folder, or why it cannot be read. */
export const SessionsStats = z.union([
  z.strictObject({ path: str, count: int, totalSize: int }),
  z.strictObject({ error: str }),
]);

// ---------------------------------------------------------------- roster and look-ups

export const Member = z.strictObject({
  velt: str, veltNr: str, call: str, name: str, lastName: str, qth: str, spc: str, otherCalls: str, dxCode: str,
  dxEntity: str, joinDate: str, kestDate: str, osprDate: str, tx8Date: str, falDate: str, level: str, isActive: bool, isSK: bool,
});
/** GET /membership/lookup/call/{call} and /membership/lookup/velt/{velt}. */
export const MemberLookup = z.strictObject({
  success: bool, message: str, member: Member.optional(), matches: z.array(str).optional(),
  isPastCall: z.literal(true).optional(), isSKReleased: z.literal(true).optional(),
});
/** GET /membership/search. */
export const MemberSearch = z.strictObject({ success: bool, message: str, members: z.array(Member), capped: bool, total: int });
export const MembershipLoad = z.strictObject({ success: bool, message: str, memberCount: int.optional() });
/** POST /membership/download. */
export const MembershipDownload = z.strictObject({
  success: bool, message: str, filePath: str.optional(), memberCount: int.optional(), newMembers: int, changedMembers: int,
  hadPriorData: bool,
});
export const MembershipStatus = z.strictObject({ loaded: bool, memberCount: int, lastDownloaded: str.optional() });
export const MembershipFileStatus = z.strictObject({
  success: bool, message: str.optional(), filePath: str, exists: bool, ageDays: int, isStale: bool, modTime: str.optional(),
  size: int.optional(), memberCount: int, lastDownloaded: str.optional(), refreshError: str.optional(),
});
/** GET /grid/{call}. */
export const GridAnswer = z.strictObject({ grid: str, source: str, sourceLabel: str });
/** GET /qrz/lookup/{call}: the found texts, each only when given. */
export const QRZAnswer = z.union([
  z.strictObject({ success: z.literal(false), message: str }),
  z.strictObject({
    success: z.literal(true), name: str.optional(), qth: str.optional(), spc: str.optional(), country: str.optional(),
    dxcc: str.optional(), grid: str.optional(),
  }),
]);
export const NotesExist = z.strictObject({ exists: bool });
/** GET /operator. */
export const Operator = z.strictObject({
  success: bool, message: str, callsign: str, firstName: str, lastName: str, veltNr: str, qth: str, spc: str,
  dxCode: str, dxcc: int, joinedDate: str, kestrelDate: str, ospreyDate: str, tx8Date: str, falconDate: str,
});

// ---------------------------------------------------------------- sprints and events

const Participation = z.strictObject({ sprintType: str, contestId: str, startUtc: str, endUtc: str });
const ThemeContribution = z.strictObject({ call: str, band: str.optional(), value: int, token: str.optional() });
const ThemeMetric = z.strictObject({ label: str, count: int, points: int });
const ThemeChecklist = z.strictObject({
  label: str, points: int, credits: int.optional(), sweepPoints: int.optional(),
  targets: z.array(z.strictObject({ name: str, worked: bool })),
});
export const Scoreboard = z.strictObject({
  sprintType: str, qsoCount: int, multiplierCount: int, multipliers: z.array(str).nullable(), bonusPoints: int, total: int,
  bandsByCall: z.record(z.string(), z.array(str)).nullable(), timeRemainingSec: int,
  cCount: int.optional(), tCount: int.optional(), sCount: int.optional(), cPoints: int.optional(), tPoints: int.optional(),
  sPoints: int.optional(), bonusCall: str.optional(), bonusBands: z.array(str).optional(), bonusStationPoints: int.optional(),
  bdBonusMembers: int.optional(), bdBonusPoints: int.optional(), bdBonusCalls: z.array(str).optional(),
  themeName: str.optional(), themeHint: str.optional(),
  themeSelfScore: z.strictObject({ label: str, points: int, mode: str }).optional(), themeBonusPoints: int.optional(),
  themeManualOnly: z.literal(true).optional(), themeContribs: z.array(ThemeContribution).optional(),
  themeMetrics: z.array(ThemeMetric).optional(), themeChecklists: z.array(ThemeChecklist).optional(),
});
/** GET /sprint/state, POST /sprint/join and /sprint/leave. */
export const SprintState = z.strictObject({
  active: Participation.nullable(), scoreboard: Scoreboard.optional(), windowOpen: str.optional(),
  mivActive: z.literal(true).optional(), preWindow: Participation.optional(), joinableSprintType: str.optional(),
  joinablePreWindow: Participation.optional(), themeHint: str.optional(), themeName: str.optional(),
  /** A join whose event tags are in no file (a full disk) says so. */
  warning: str.optional(),
});
export const SprintSettingsSave = z.strictObject({ success: bool, message: str });
/** POST /sprint/backfill. */
export const Backfill = z.strictObject({
  tagged: int, removed: int.optional(), migrated: int.optional(), total: int, warning: str.optional(),
});
export const SprintSettings = z.strictObject({
  bonusStationCallsign: str, additionalBonusPoints: int, kestrelPtsPerBand: int, ospreyPtsPerBand: int,
  falconPtsPerBand: int, bonusStationPtsPerBand: int,
});
export const EventPreferences = z.strictObject({
  events: z.array(z.strictObject({ id: str, name: str, cadence: str, description: str })),
  preferences: z.array(str), remindersEnabled: bool,
});
export const UpcomingEvents = z.array(z.strictObject({
  id: str, name: str, cadence: str, description: str, startUtc: str, endUtc: str, occurrenceKey: str,
}));

// ---------------------------------------------------------------- program and settings

export const Version = z.strictObject({
  version: str, commitSHA: str, commitDate: str, treeSHA: str, buildDate: str, appVersion: str, appName: str,
  description: str, copyright: str, platform: str, executablePath: str, awardApplicationsPath: str, settingsFilePath: str,
  logFilePath: str, awardLogMode: str, awardLogPath: str, platformVariant: str,
});
/** GET /update/status, POST /update/check. */
export const UpdateStatus = z.strictObject({
  available: bool, latestVersion: str.optional(), latestDate: str.optional(), downloadURL: str.optional(),
  releaseNotes: str.optional(), downloads: z.record(z.string(), str).optional(), error: str.optional(),
});
export const DebugLogging = z.strictObject({ enabled: bool, logDir: str });
/** POST /debug/logs/open-folder, /awards/folder/open and /teams/folder/open: the folder shown. */
export const FolderOpen = z.strictObject({ success: bool, filePath: str });
/** POST /debug/diagnostics. */
export const Diagnostics = z.strictObject({
  generatedAt: str,
  checks: z.array(z.strictObject({ name: str, status: z.enum(['pass', 'warn', 'fail']), detail: str, hint: str.optional() })),
  text: str, logged: bool, logPath: str.optional(),
});
export const DebugLoggingSet = z.strictObject({ success: bool, message: str.optional(), enabled: bool, logDir: str });
export const SettingsStatus = z.strictObject({
  currentPath: str, dataDir: str, execDirInAppBundle: bool, execDirPath: str, execDirWritable: bool, forceInit: bool,
  homeDirPath: str, isFirstRun: bool, membershipExists: bool, v1NotesExist: bool,
});
export const RadioStatus = z.strictObject({
  connected: bool, model: str, freqHz: int, band: str, vfoLabel: str.optional(), lastError: str.optional(),
});
/** One line of the radio's protocol log: GET /radio/log and the "radio_log" message. */
export const RadioLogEntry = z.strictObject({
  time: str, direction: z.enum(['tx', 'rx']), hex: str, decoded: str, error: str.optional(), suppressedCount: int.optional(),
});
export const RadioLog = z.array(RadioLogEntry);
const RadioConfig = z.strictObject({
  id: str, name: str, transportType: str, model: str, port: str, baud: int, civAddr: str, dtr: bool, rts: bool,
  parity: str.optional(), stopBits: str.optional(), tcpHost: str.optional(), tcpPort: int.optional(), vfo: str.optional(),
  flexDiscover: bool.optional(), flexSlice: str.optional(), flexLastIP: str.optional(), pollMs: int, autoConnect: bool,
});
export const RadioConfigs = z.strictObject({ configs: z.array(RadioConfig).nullable(), activeId: str });
/** POST /window/open. */
/** A window the program asks the page to open itself: it starts no browser of its own. */
export const OpenInPage = z.strictObject({ windowId: str, url: str, width: int, height: int, x: int, y: int });
export const WindowOpen = z.union([
  z.strictObject({
    success: z.literal(true), alreadyOpen: bool, openWindowId: str, raised: bool, accessibilityNeeded: bool,
    accessibilityPane: str, automationNeeded: bool, automationPane: str, openInPage: OpenInPage.optional(),
  }),
  z.strictObject({ success: z.literal(false), error: str }),
]);
/** GET /tools/gridsquares: the distance (km) and bearing only with a home grid. */
export const GridSquares = z.strictObject({
  success: bool, homeGrid: str, totalGrids: int,
  grids: z.array(z.strictObject({ grid: str, count: int, distance: num.optional(), bearing: num.optional() })),
  sprintScope: str.optional(),
});
export const AddVELTNumbers = z.strictObject({
  success: bool, message: str, processed: int, updated: int, updatedIndices: z.array(int).optional(), skippedNonCW: int,
  skippedNone: int, skippedNotFound: int, nonMemberNone: int, skippedNonVELT: int, suffixAdded: int, suffixUnchanged: int,
  suffixKestrelCount: int, suffixOspreyCount: int, suffixFalconCount: int, noSuffixCount: int, beforeQsoCount: int,
  afterQsoCount: int, beforeSpcCount: int, afterSpcCount: int, warning: str.optional(),
});
/** GET /qrz/fill-grids/status and POST /qrz/fill-grids/start: no fill, or the last one's progress. */
export const GridFill = z.union([
  z.strictObject({ active: z.literal(false), hasSidecar: z.literal(false) }),
  z.strictObject({
    runID: str, startedAt: str, logFilePath: str, totalQSOs: int, uniqueTotal: int, uniqueDone: int, qsoIndex: int,
    updated: int, notFound: int, errors: int, currentCall: str.optional(), canceled: bool, done: bool,
    fatalError: str.optional(), notKept: int.optional(), warning: str.optional(), active: bool,
  }),
  z.strictObject({ success: z.literal(false), message: str }),
]);

const Geometry = z.strictObject({ x: int, y: int, width: int, height: int, cssZoom: num.optional() });
const SkimmerConfig = z.strictObject({
  spotterRadius: int.optional(), bands: z.array(int).optional(), monitorCurrentBand: bool.optional(),
  exclusions: z.array(str).optional(), friends: z.array(str).optional(), distanceUnits: str.optional(),
  spotPersistenceMinutes: int.optional(),
  highWPM: z.strictObject({ action: str.optional(), threshold: int.optional() }).optional(),
  offFrequency: z.strictObject({ action: str.optional(), tolerance: int.optional() }).optional(),
  notification: z.strictObject({
    enabled: bool, condition: z.array(str).optional(), renotificationDelaySeconds: int.optional(), sound: str.optional(),
    muted: bool.optional(),
  }).optional(),
  spotWindow: z.strictObject({ enabled: bool, seconds: int.optional() }).optional(),
  sked: z.strictObject({ enabled: bool, checkSeconds: int.optional() }).optional(),
  hiddenColumns: z.array(str).optional(), importedFromCfg: bool.optional(), mode: str.optional(), watchLogPath: str.optional(),
});
/** GET /settings: every stored setting (those left at zero are left out) and two more. */
export const Settings = z.strictObject({
  _comment: str, defaultRSTRcvd: str, defaultRSTSent: str, defaultTXPwr: num.nullable(), myCallsign: str, myGridsquare: str,
  operatorCall: str, keyType: str, checkForUpdates: bool, openLastLogOnStartup: bool, autoLaunchSkimmer: bool.optional(),
  copyVELTToComment: bool, dupeAlertSound: bool, scrollToLastOnResize: bool, immediateSaveQso: bool, maxRecentLogs: int,
  maxUploadMb: int, csvDelimiter: str, fontFamily: str, fontSize: int.optional(), fontBold: bool.optional(), darkMode: bool,
  cssZoom: num.optional(), dateFormat: str, freqLeadingPad: str, freqTrailingDigits: int, showClockSeconds: bool.optional(),
  spcDetailsColumns: int, columnVisibility: z.record(z.string(), bool).nullable(), columnOrder: z.array(str).optional(),
  columnWidths: z.record(z.string(), int).optional(), apMyCallsign: str, apMyVELT: str, apMyFirstName: str,
  apMyLastName: str, apMyQTH: str, apMySPC: str, apMbrDate: str, apKestDate: str, apTX8Date: str,
  sprintKestPtsPerBand: int, sprintOsprPtsPerBand: int, sprintFalPtsPerBand: int, sprintBonusStationPtsPerBand: int,
  currentSprintKey: str.optional(), leftSprintKey: str.optional(), dismissedSprintNotices: z.array(str).optional(),
  teamsResumeCode: str.optional(), teamsResumeEvent: str.optional(), teamsResumeLog: str.optional(),
  teamsChimeMuted: bool.optional(), eventPreferences: z.array(str).optional(), eventRemindersEnabled: bool,
  dismissedEventReminders: z.array(str).optional(), defaultWindowWidth: int.optional(), defaultWindowHeight: int.optional(),
  windows: z.record(z.string(), Geometry).optional(), decorationOffsetX: int.optional(), decorationOffsetY: int.optional(),
  decorationCalibrated: bool.optional(), membershipLastDownloaded: str.optional(), membershipURL: str.optional(),
  rbnHost: str.optional(), rbnSpotterListURL: str.optional(), skedURL: str.optional(), clubSiteURL: str.optional(),
  radioConfigs: z.array(RadioConfig).optional(), activeRadioConfig: str.optional(), lastConnectedConfigId: str.optional(),
  leUsePcTime: bool, leReadVfo: bool, leResetAllFieldsOnLog: bool, leAutoFill: bool, leShowPartialMatches: bool,
  leAutoLog: bool, leEndTimeWhenLogged: bool, leRunMode: bool, leQsyAutoClear: bool, leEnableNonCwModes: bool,
  leLoggingMode: str.optional(), hideAwardEmailReminder: bool, snapshotDir: str.optional(), sessionExpirationDays: int,
  skimmerGoals: z.array(str).optional(), skimmerTargets: z.array(str).optional(), skimmerConfig: SkimmerConfig.optional(),
  skimmerLookupOpen: bool.optional(), skimmerSkedPaneOpen: bool, qrzEnabled: bool.optional(), qrzUsername: str.optional(),
  qrzPasswordFile: str.optional(), diagnosticLogging: bool.optional(), dpiNativeMigrated: bool.optional(),
  qrzPasswordSet: bool, startupNotices: z.array(str).optional(),
});

// ---------------------------------------------------------------- awards

/** One band cell of a counted award: its qualifying QSOs, null when none. */
const AwardQSO = z.strictObject({
  band: str, call: str, date: str, name: str, qth: str, state: str, timeOn: str, velt: str,
});
const AwardCell = z.strictObject({ achieved: bool, progress: int, qsos: z.array(AwardQSO).nullable(), target: int });
const AwardFailure = z.strictObject({ success: z.literal(false), message: str });
const awardStatus = <T extends z.ZodRawShape>(shape: T) =>
  z.union([z.strictObject({ success: z.literal(true), message: str, ...shape }), AwardFailure]);
export const KOFStatus = awardStatus({ falcon: byBand(AwardCell), kestrel: byBand(AwardCell), osprey: byBand(AwardCell) });
export const PrefixStatus = awardStatus({ prefix: byBand(AwardCell) });
export const WASStatus = awardStatus({ was: byBand(AwardCell), wasc: byBand(AwardCell), wass: byBand(AwardCell), wast: byBand(AwardCell) });
const QRPCell = z.strictObject({ achieved: bool, band: str, points: num, qsoCount: int });
export const QRPStatus = awardStatus({
  qrpx1: byBand(QRPCell), qrpx2: byBand(QRPCell), x1TotalPts: num, x1TotalQSOs: int, x2TotalPts: num, x2TotalQSOs: int,
});
const DXQSO = z.strictObject({
  band: str, call: str, country: str, date: str, dxccCode: int, dxccName: str, name: str, state: str, timeOn: str, velt: str,
});
const DXCell = z.strictObject({ achieved: bool, band: str, memberCount: int, qsos: z.array(DXQSO) });
export const DXStatus = awardStatus({ dxc: byBand(DXCell), dxq: byBand(DXCell) });
export const PalaverStatus = awardStatus({
  bandLevels: z.record(z.string(), int), bandTotals: z.record(z.string(), int), level: int, longQsoCount: int, qsoCount: int,
  qsos: z.array(z.strictObject({
    band: str, call: str, date: str, longQso: bool, minutes: int, name: str, state: str, timeOff: str, timeOn: str,
    totalMinutes: int, velt: str,
  })),
  totalMinutes: int,
});
export const QVRStatus = awardStatus({
  qvrBugCount: int, qvrCount: int,
  qvrMembers: z.array(z.strictObject({ assignedKey: str, call: str, keyTypes: z.array(str), name: str, state: str, velt: str })),
  qvrSKCount: int, qvrSSCount: int, uniqueBugMembers: int, uniqueMembersLogged: int, uniqueSKMembers: int, uniqueSSMembers: int,
});
const TamarackTier = z.strictObject({ achieved: bool, progress: int, target: int, toGo: int });
export const TamarackStatus = awardStatus({
  bands: byBand(AwardCell), gold: TamarackTier, orange: TamarackTier, qrpBands: byBand(AwardCell), red: TamarackTier,
  yellow: TamarackTier,
});
/** POST /awards/{award}/application. */
export const Application = z.strictObject({ success: bool, message: str, filePath: str.optional(), qsoCount: int });
export const AwardLoadLog = z.strictObject({ success: bool, message: str, qsoCount: int.optional(), filePath: str.optional() });
export const AwardClearLog = z.strictObject({ success: bool, message: str.optional() });
/** GET /awards/log-info. */
export const AwardLogInfo = z.strictObject({
  usingAlternate: bool, filePath: str, qsoCount: int, operators: z.array(z.strictObject({ call: str, count: int })),
  activeLogPath: str, activeLogQsoCount: int,
});
/** GET /constants. */
export const Constants = z.strictObject({
  bandFreqRanges: z.record(z.string(), z.strictObject({ min: num, max: num })), validBands: z.array(str),
  standardBands: z.array(str), usStates: z.array(str), canadianProvinces: z.array(str),
  spcCountryMap: z.record(z.string(), z.strictObject({ country: str, dxcc: str })),
});

/** GET /awards/full-progress. */
export const BandProgress = z.strictObject({
  band: str, progress: int, target: int, qualifiedLevel: int, awardedLevel: int, nextLevel: int, nextRequired: int,
  remaining: int, isNew: bool,
});
export const AwardProgressRow = z.strictObject({
  award: str, key: str, bands: z.array(BandProgress).nullable(), overall: BandProgress, baseUnit: int,
  missingStates: z.array(str).optional(),
});
export const FullProgress = z.strictObject({
  success: bool, message: str, awards: z.array(AwardProgressRow).nullable(),
  qvr: z.strictObject({
    skCount: int, bugCount: int, ssCount: int, uniqueCount: int, target: int, uniqueTarget: int, qualified: bool,
    awardedLevel: int,
  }).optional(),
  vaunt: z.strictObject({ months: z.array(z.strictObject({ name: str, year: int, count: int })) }).optional(),
  tamarack: z.strictObject({
    tiers: z.array(z.strictObject({
      tier: str, progress: int, target: int, toGo: int, achieved: bool, awarded: bool, band: str.optional(),
    })),
    missingEntities: z.array(str).optional(), entityTotal: int,
  }).optional(),
  goals: z.array(str).nullable(), rosterLoaded: bool, rosterStale: bool,
});

// ---------------------------------------------------------------- spotting

/** GET /skimmer/lookup: a member's needs, once the feed's award state is there. */
export const SkimmerLookupResult = z.strictObject({
  found: bool, query: str, callsign: str, memberInfo: str, velt: str, name: str, spc: str, youNeed: z.array(str),
  theyNeed: z.array(str), isFriend: bool, isYou: bool, inactive: bool, notes: str, miles: int.optional(),
  bearing: int.optional(), freq: str.optional(),
});
export const SkimmerLookup = z.union([
  z.strictObject({ ready: z.literal(true), result: SkimmerLookupResult }),
  z.strictObject({ ready: z.literal(false), message: str }),
]);
const JUMSweep = z.strictObject({ label: str, worked: int, total: int, need: z.array(str) });
/** A special-event station heard lately, in the slot it fills. */
export const JUMLiveSlot = z.strictObject({
  event: z.enum(['q7x', 'cjum']), area: str, band: str, freqKHz: num.optional(), call: str, realCall: bool, source: str,
  ageSec: int,
});
/** GET /jum/progress: both events' worked slots in the year shown, and in a season its live stations. */
export const JUMProgress = z.strictObject({
  q7x: z.strictObject({
    year: int, years: z.array(int), areasWorked: int, slotsWorked: int, sweeps: z.array(JUMSweep), bands: z.array(str),
    bySuffix: z.record(z.string(), z.record(z.string(), str)),
  }),
  cjum: z.strictObject({
    year: int, years: z.array(int), slotsWorked: int, sectionsWorked: int, sweeps: z.array(JUMSweep), bands: z.array(str),
    bySection: z.record(z.string(), z.record(z.string(), str)),
    workedBySection: z.record(z.string(), z.record(z.string(), z.array(z.strictObject({ call: str, date: str })))),
  }),
  live: z.strictObject({
    connected: bool, ttlSec: int, q7xYear: int.optional(), cjumYear: int.optional(), slots: z.array(JUMLiveSlot),
  }).optional(),
});

// ---------------------------------------------------------------- teams

const TeamMember = z.strictObject({
  call: str, nr: int, name: str, hasStatus: bool, band: str.nullable(), freq: num.nullable(), op: str.nullable(),
  qsos: int, rate30: num, online: bool, self: bool, lastQso: str.optional(),
});
const TeamLine = z.strictObject({ call: str, nr: int, text: str, ts: str, system: bool });
/** A direct message; one the relay could not deliver is "failed" and says why. */
export const TeamDM = z.strictObject({
  id: int, own: bool, failed: z.literal(true).optional(), live: bool, seen: z.literal(true).optional(), from: str,
  fromNr: int, to: str, text: str, ts: str,
});
/** GET /teams/state and the "teams-state" message. */
export const TeamState = z.strictObject({
  connected: bool, unavailable: bool, team: str, station: str, exchange: str, code: str, operator: str,
  participating: bool, opMode: str, eventAtHand: bool, vauntAtHand: bool, teamLogOpen: bool, qsoDataCurrent: bool,
  now: str, session: z.strictObject({ label: str, start: str, end: str, synced: bool }).nullable(), sessionLive: bool,
  nextEvent: z.strictObject({ label: str, startUtc: str }).nullable(), notifySound: str, chimeMuted: bool,
  unread: z.strictObject({
    count: int, latest: z.strictObject({ kind: str, call: str, text: str, ts: str }).nullable(),
  }),
  members: z.array(TeamMember), chat: z.array(TeamLine), dms: z.array(TeamDM), teamQsos: int, teamLogPath: str,
  teamsDir: str, flagged: z.array(z.strictObject({ id: str, from: str, reason: str })),
  known: z.array(z.strictObject({ code: str, name: str, station: str })), lastError: str,
});
/** POST /teams/...: an action's answer. */
export const TeamAction = z.strictObject({ success: bool, message: str.optional(), code: str.optional(), team: str.optional() });
/** GET /teams/scoreboard. */
export const TeamScoreboard = z.strictObject({
  available: bool, stale: z.literal(true).optional(), station: str.optional(), label: str.optional(),
  sprintType: str.optional(), scoreboard: Scoreboard.optional(),
  vaunt: z.strictObject({
    yearMonth: str, totalQsos: int, nonMemberQsos: int, vauntCount: int,
    operators: z.array(z.strictObject({ operator: str, totalQsos: int, memberQsos: int, nonMemberQsos: int, vauntCount: int })),
  }).optional(),
});

// ---------------------------------------------------------------- websocket messages

/** The "data" of the log's change messages. */
export const QSOAddedMessage = z.strictObject({ qso: QSORow, index: int, logGen: int, qsoCount: int });
export const QSOUpdatedMessage = z.strictObject({ index: int, qso: QSORow, logGen: int, qsoCount: int });
export const QSODeletedMessage = z.strictObject({ index: int, rowId: int.optional(), logGen: int, qsoCount: int });
export const QSORevertedMessage = z.strictObject({ index: int, logGen: int, qsoCount: int });

// ---------------------------------------------------------------- the pages' types

export type QSORow = z.infer<typeof QSORow>;
export type QSOChange = z.infer<typeof QSOChange>;
export type QSODeletion = z.infer<typeof QSODeletion>;
export type QSORevert = z.infer<typeof QSORevert>;
export type PreviousQSO = z.infer<typeof PreviousQSO>;
export type LifetimeBand = z.infer<typeof LifetimeBand>;
export type PreviousQSOs = z.infer<typeof PreviousQSOs>;
export type FieldVerdict = z.infer<typeof FieldVerdict>;
export type Validation = z.infer<typeof Validation>;
export type LogPage = z.infer<typeof LogPage>;
export type RowIDs = z.infer<typeof RowIDs>;
export type LogSearch = z.infer<typeof LogSearch>;
export type LogChanges = z.infer<typeof LogChanges>;
export type LogPath = z.infer<typeof LogPath>;
export type StationIdentity = z.infer<typeof StationIdentity>;
export type LogGen = z.infer<typeof LogGen>;
export type Sorted = z.infer<typeof Sorted>;
export type Stats = z.infer<typeof Stats>;
export type SPCList = z.infer<typeof SPCList>;
export type LoadResult = z.infer<typeof LoadResult>;
export type SaveResult = z.infer<typeof SaveResult>;
export type MergeResult = z.infer<typeof MergeResult>;
export type Mkdir = z.infer<typeof Mkdir>;
export type FileDialog = z.infer<typeof FileDialog>;
export type Export = z.infer<typeof Export>;
export type RecentFiles = z.infer<typeof RecentFiles>;
export type StartupLog = z.infer<typeof StartupLog>;
export type BrowseEntry = z.infer<typeof BrowseEntry>;
export type Browse = z.infer<typeof Browse>;
export type Session = z.infer<typeof Session>;
export type Sessions = z.infer<typeof Sessions>;
export type SessionsStats = z.infer<typeof SessionsStats>;
export type Member = z.infer<typeof Member>;
export type MemberLookup = z.infer<typeof MemberLookup>;
export type MemberSearch = z.infer<typeof MemberSearch>;
export type MembershipLoad = z.infer<typeof MembershipLoad>;
export type MembershipDownload = z.infer<typeof MembershipDownload>;
export type MembershipStatus = z.infer<typeof MembershipStatus>;
export type MembershipFileStatus = z.infer<typeof MembershipFileStatus>;
export type GridAnswer = z.infer<typeof GridAnswer>;
export type QRZAnswer = z.infer<typeof QRZAnswer>;
export type NotesExist = z.infer<typeof NotesExist>;
export type Operator = z.infer<typeof Operator>;
export type Scoreboard = z.infer<typeof Scoreboard>;
export type SprintState = z.infer<typeof SprintState>;
export type SprintSettingsSave = z.infer<typeof SprintSettingsSave>;
export type Backfill = z.infer<typeof Backfill>;
export type SprintSettings = z.infer<typeof SprintSettings>;
export type EventPreferences = z.infer<typeof EventPreferences>;
export type UpcomingEvents = z.infer<typeof UpcomingEvents>;
export type Version = z.infer<typeof Version>;
export type UpdateStatus = z.infer<typeof UpdateStatus>;
export type DebugLogging = z.infer<typeof DebugLogging>;
export type FolderOpen = z.infer<typeof FolderOpen>;
export type Diagnostics = z.infer<typeof Diagnostics>;
export type DebugLoggingSet = z.infer<typeof DebugLoggingSet>;
export type SettingsStatus = z.infer<typeof SettingsStatus>;
export type RadioStatus = z.infer<typeof RadioStatus>;
export type RadioConfigs = z.infer<typeof RadioConfigs>;
export type RadioLogEntry = z.infer<typeof RadioLogEntry>;
export type RadioLog = z.infer<typeof RadioLog>;
export type WindowOpen = z.infer<typeof WindowOpen>;
export type OpenInPage = z.infer<typeof OpenInPage>;
export type GridSquares = z.infer<typeof GridSquares>;
export type AddVELTNumbers = z.infer<typeof AddVELTNumbers>;
export type GridFill = z.infer<typeof GridFill>;
export type Settings = z.infer<typeof Settings>;
export type KOFStatus = z.infer<typeof KOFStatus>;
export type PrefixStatus = z.infer<typeof PrefixStatus>;
export type WASStatus = z.infer<typeof WASStatus>;
export type QRPStatus = z.infer<typeof QRPStatus>;
export type DXStatus = z.infer<typeof DXStatus>;
export type PalaverStatus = z.infer<typeof PalaverStatus>;
export type QVRStatus = z.infer<typeof QVRStatus>;
export type TamarackStatus = z.infer<typeof TamarackStatus>;
export type Application = z.infer<typeof Application>;
export type AwardLoadLog = z.infer<typeof AwardLoadLog>;
export type AwardClearLog = z.infer<typeof AwardClearLog>;
export type AwardLogInfo = z.infer<typeof AwardLogInfo>;
export type Constants = z.infer<typeof Constants>;
export type BandProgress = z.infer<typeof BandProgress>;
export type AwardProgressRow = z.infer<typeof AwardProgressRow>;
export type FullProgress = z.infer<typeof FullProgress>;
export type SkimmerLookupResult = z.infer<typeof SkimmerLookupResult>;
export type SkimmerLookup = z.infer<typeof SkimmerLookup>;
export type JUMLiveSlot = z.infer<typeof JUMLiveSlot>;
export type JUMProgress = z.infer<typeof JUMProgress>;
export type TeamDM = z.infer<typeof TeamDM>;
export type TeamState = z.infer<typeof TeamState>;
export type TeamAction = z.infer<typeof TeamAction>;
export type TeamScoreboard = z.infer<typeof TeamScoreboard>;
export type QSOAddedMessage = z.infer<typeof QSOAddedMessage>;
export type QSOUpdatedMessage = z.infer<typeof QSOUpdatedMessage>;
export type QSODeletedMessage = z.infer<typeof QSODeletedMessage>;
export type QSORevertedMessage = z.infer<typeof QSORevertedMessage>;
