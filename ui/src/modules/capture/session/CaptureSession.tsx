// The capture module's Activity: the one meeting being prepared, run or finished, mounted around
// the whole main window so a meeting goes on while the user looks elsewhere. Screens read its state
// and call its actions through useCaptureSession.
import { createContext, useCallback, useContext, useEffect, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { mutedMillis } from "../../../audio/mute";
import type { CaptureNode } from "../../../audio/recorder";
import { useAudioRecord } from "../../../audio/useAudioRecord";
import { readDraft } from "../../../folder/draft";
import { completeCutMeetings, QUIET_BEFORE_COMPLETING_MS } from "../../../folder/meetingEnd";
import type { SoundHealth } from "../../../audio/soundHealth";
import type { MeetingRecord } from "../../../folder/meetingJson";
import { NOTES_DRAFT, NOTES_DRAFT_META, translatedFileName, UNTITLED_SESSION_NAME, UPLOAD_ROOT } from "../../../folder/names";
import { parseTimedLines, transcriptHeader, type MeetingDetails } from "../../../folder/timed";
import type { PendingFile } from "../../../frame/meetingBus";
import { useShell } from "../../../frame/services";
import { PlatformProvider, usePlatform } from "../../../platform/context";
import { WritesUnderWay } from "../../../folder/underWay";
import { useCaptionSource } from "../captions/source";
import type { CaptionState } from "../captions/state";
import { useCaptions } from "../captions/useCaptions";
import type { LegStatus, SessionState, StartParams } from "../meetingSession";
import { accountBinding } from "../relay/binding";
import { hostedAccount, useCaptionBinding, useHostedWarning } from "../relay/hosted";
import { useAccountSavedMarker } from "../relay/saved";
import { useCalendarLink, type CalendarEventRecord } from "../start/calendarLink";
import { MeetingStart } from "../start/meetingStart";
import { useAiReadiness } from "../start/useAiReadiness";
import { useUpdateInstalling } from "../start/useUpdateInstalling";
import { useStorageSync, type SyncStatus } from "../storage/useStorageSync";
import { useTranscriptSave, useTranslationSave } from "../writers/useLineSave";
import { useMeetingMetadataSave } from "../writers/useMeetingMetadataSave";
import { useNotesSave, type NotesSave } from "../writers/useNotesSave";
import { useSummarySave } from "../writers/useSummarySave";
import { toVisualImage, type AddImage, type VisualEntry } from "../visuals/types";
import { usePictures, type Pictures } from "../visuals/usePictures";
import { usePanelBridge } from "../panel/usePanelBridge";
import type { Camera } from "../visuals/useCamera";
import type { ScreenshotNotice } from "../visuals/screenshot";
import { visualEntries } from "../../../folder/visual";
import { openMeetingFolder } from "../folders";
import { AllImagesDialog } from "../images/AllImagesDialog";
import { CameraDialog } from "../images/CameraDialog";
import { CountdownDialog } from "../live/CountdownDialog";
import { readCutOff, type CutOffMeeting } from "../recap/cutOff";
import { RecapDialog } from "../recap/RecapDialog";
import { useMeetingEnd } from "../recap/useMeetingEnd";
import { gatewayClient } from "../upload/gateway";
import type { UploadJob } from "../upload/jobs";
import { uploadSave, useUploadJobs, type UploadJobs } from "../upload/useUploadJobs";
import { useFolderMoved } from "../folderWatch/useFolderMoved";
import { derive, distinctFolderName } from "./derived";
import { CLEARED_UNSAVED_KEY, noteMeeting, QUIT_UNSAVED_KEY, RAN_HERE_KEY, takeHeldFiles, takeNotes } from "./meetingNotes";
import { useMicrophones, type Microphone } from "./microphones";
import { useFolderFiles, useFolderProblem } from "./onDisk";
import { DRAFT_FILE, type Saving } from "./saving";
import { readSetup, writeSetup, type Setup } from "./setup";
import { addLost, lossOf, NOTHING_LOST } from "./soundLost";
import { addTraceLine } from "../../../trace/trace";
import { useSessionTraces, type LogFn } from "./traces";
import { useMeetingTimes } from "./meetingTimes";
import { useMeetingWrites } from "./writes";
import { useNextNotes } from "./nextNotes";
import { useStalledWrites } from "./stalled";
import { parentOf } from "../writers/failures";

export const DRAIN_LIMIT_MS = 60_000;
export const DETAILS_DRAFT_DEBOUNCE_MS = 500;

export interface Note {
  id: string;
  at: Date;
  text: string;
}

const NO_DETAILS: MeetingDetails = { name: "", participants: "", topic: "", references: "" };
const DETAIL_KEYS = ["name", "participants", "topic", "references"] as const;
const allBlank = (d: MeetingDetails) => DETAIL_KEYS.every((k) => !d[k].trim());

export interface CaptureSessionValue extends Setup {
  setYourLang(code: string): void;
  setTheirLang(code: string): void;
  setDualMode(dual: boolean): void;
  setTranslateTo(code: string): void;
  devices: Microphone[];
  deviceId: string;
  setDeviceId(id: string): void;
  details: MeetingDetails;
  /** The details as the user types them (a title typed after the meeting takes the notes field to the next one). */
  patchDetails(patch: Partial<MeetingDetails>): void;
  notes: Note[];
  setNotes(update: Note[] | ((notes: Note[]) => Note[])): void;
  startedAt: Date | null;
  /** The start on the monotonic clock (performance.now()): the running time counts from it, whatever the wall clock does. */
  startedOn: number | null;
  folderName: string | undefined;
  dual: boolean;
  starting: boolean;
  inSession: boolean;
  isLiveOrFinalizing: boolean;
  meetingOver: boolean;
  statusLabel: string | null;
  stopLabel: string | null;
  durationSeconds: number;
  view: "live" | "upload";
  setView(view: "live" | "upload"): void;
  state: SessionState;
  error: string | null;
  warning: string | null;
  legStatus: LegStatus;
  /** Whether each side's sound arrives, and the microphone recorded. */
  sound: SoundHealth;
  micMuted: boolean;
  /** Each side's capture node, whose level readings the level bars take while they are shown. */
  youNode: CaptureNode | null;
  themNode: CaptureNode | null;
  captions: CaptionState;
  ready: boolean;
  notReadyHintKey: string;
  zemlyAccount: boolean;
  serverUrl: string;
  token: string;
  openSettings(): void;
  /** Settings at the account: what the greyed Start waits for is mended there. */
  openAccount(): void;
  onStart(): void;
  stop(): void;
  onClearAll(): void;
  prefillFromCalendar(): Promise<void>;
  notesSave: NotesSave;
  /** The title of the ended meeting the notes field still belongs to; null while it is the meeting's on screen or the next one's. */
  notesFor: string | null;
  /** Another Zemly keeps the notes' draft: the notes before a meeting are this window's only. */
  draftElsewhere: boolean;
  transcriptPath: string | undefined;
  /** What of the meeting is not on disk yet, or missing for good. */
  saving: Saving;
  /**
   * Settles once every writer of the meeting (the recorders' chunks handed to them, transcript,
   * translations, summaries, notes, meeting.json) has nothing under way and holds nothing the disk
   * has not taken; at once when nothing waits. A write that keeps failing keeps it waiting: bound
   * the wait where it must end (a quit).
   */
  whenWritten(): Promise<void>;
  /** The names of the files in the meeting's folder; null when the folder is not on disk, undefined until it was looked at. */
  folderFiles: string[] | null | undefined;
  /** The meeting's folder is on disk. */
  folderOnDisk: boolean;
  /** The meeting's folder was moved or removed during the meeting, and its writers made it again. */
  folderMoved: boolean;
  /** The files whose writes have not completed for STALLED_AFTER_MS: the disk does not answer. */
  stalledFiles: string[];
  openFolder(): Promise<string | null>;
  syncStatus: SyncStatus;
  /** The meeting's files not in the company's storage yet, and why. */
  syncPending: readonly PendingFile[];
  /** Appends a note typed elsewhere (the side panel). */
  addNote(text: string): void;
  /** The meeting's pictures, newest last. */
  visuals: readonly VisualEntry[];
  addImage: AddImage;
  /** A picture of the running meeting's folder, by file name. */
  readImage(file: string): Promise<Uint8Array | undefined>;
  /** The camera, screenshots and hot-key are on: in session and the meeting not over. */
  picturesEnabled: boolean;
  camera: Camera;
  openCamera(): void;
  takeScreenshot(): void;
  screenshotNotice: ScreenshotNotice | null;
  openScreenSettings(): void;
  shortcutKey: string | null;
  shortcutRefusedKey: string | null;
  /** The All images dialog. */
  imagesOpen: boolean;
  openImages(): void;
  closeImages(): void;
  uploadJobs: UploadJob[];
  /** Meetings found cut off when this page started, their end completed from their files. */
  cutOff: CutOffMeeting[];
  uploadSubmit: UploadJobs["submit"];
  uploadRemove: UploadJobs["remove"];
}

interface AutoEndWarning {
  reason: string;
  secondsRemaining: number;
}
const isAutoEndWarning = (value: unknown): value is AutoEndWarning =>
  typeof value === "object" && value !== null && typeof (value as AutoEndWarning).secondsRemaining === "number";

const SessionContext = createContext<CaptureSessionValue | null>(null);

export function useCaptureSession(): CaptureSessionValue {
  const value = useContext(SessionContext);
  if (!value) throw new Error("useCaptureSession() called outside <CaptureSession>: the View is mounted by the shell inside Zudoziv's Activity");
  return value;
}

function storage(): Storage | undefined {
  try {
    return localStorage;
  } catch {
    return undefined;
  }
}

/** The meeting's session, with the writes of its files watched while they are under way. */
export function CaptureSession({ children }: { children: ReactNode }) {
  const platform = usePlatform();
  const [watch] = useState(() => new WritesUnderWay(platform.files));
  // The platform as it is, its files through the watch.
  const [watched] = useState(() => new Proxy(platform, { get: (target, key) => (key === "files" ? watch.files : Reflect.get(target, key)) }));
  return (
    <PlatformProvider platform={watched}>
      <Session watch={watch}>{children}</Session>
    </PlatformProvider>
  );
}

function Session({ children, watch }: { children: ReactNode; watch: WritesUnderWay }) {
  const platform = usePlatform();
  const { files } = platform;
  const shell = useShell();
  const { t } = shell;
  const traces = useSessionTraces(files);
  // Each loss of sound the meeting trace records is tallied for the recap too.
  const [soundLost, setSoundLost] = useState(NOTHING_LOST);
  const traceMeeting = useCallback<LogFn>(
    (type, data) => {
      const loss = lossOf(type, data);
      if (loss) setSoundLost((lost) => addLost(lost, loss));
      return traces.meeting(type, data);
    },
    [traces],
  );

  // Setup, kept in local storage.
  const [setup, setSetup] = useState<Setup>(() => readSetup(storage() ?? { getItem: () => null }));
  /** What the running (or last) meeting started with; setup changes apply to the next Start. */
  const [meetingSetup, setMeetingSetup] = useState<Setup>();
  useEffect(() => {
    const store = storage();
    if (store) writeSetup(store, setup);
  }, [setup]);
  const patchSetup = (patch: Partial<Setup>) => setSetup((s) => ({ ...s, ...patch }));

  const [details, setDetails] = useState<MeetingDetails>(NO_DETAILS);
  const [notes, setNotes] = useState<Note[]>([]);
  const nextNotes = useNextNotes();
  const patchDetails = useCallback((patch: Partial<MeetingDetails>) => setDetails((d) => ({ ...d, ...patch })), []);
  /** The details as the user types them: a title typed once the meeting is over names the next meeting, and the notes field is its from then on. */
  const typeDetails = useCallback(
    (patch: Partial<MeetingDetails>) => {
      patchDetails(patch);
      if (patch.name?.trim() && nextNotes.take()) setNotes([]);
    },
    [patchDetails, nextNotes.take],
  );
  const times = useMeetingTimes();
  const { startedAt } = times;
  const [folderName, setFolderName] = useState<string>();
  /** The title the meeting on screen started with. */
  const [meetingTitle, setMeetingTitle] = useState("");
  const usedFolders = useRef(new Set<string>());
  const [wentLive, setWentLive] = useState(false);
  const [stickyEventId, setStickyEventId] = useState<string | null>(null);
  const [captionsDone, setCaptionsDone] = useState(false);
  const [view, setView] = useState<"live" | "upload">("live");
  const [resetKey, setResetKey] = useState(0);
  const [drainPassed, setDrainPassed] = useState(false);
  /** Whether this Zemly keeps the drafts on disk (another on the same home may); undefined until known. */
  const [draftHere, setDraftHere] = useState<boolean>();
  const marks = useRef({ detailsEmptied: false, detailsDraftEmptied: false, autoStopped: false });

  // The folder the meeting's files go to: only once the meeting went live, so a start that is
  // refused or fails leaves no meeting behind (the notes stay in their draft meanwhile).
  const keptFolderName = wentLive ? folderName : undefined;
  const folder = keptFolderName ? `${UPLOAD_ROOT}/${keptFolderName}` : undefined;

  // The meeting start and the running session; a new hosted meeting clears a paused image description.
  const visionLatchReset = useRef<() => void>(undefined);
  const [meetingStart] = useState(() => new MeetingStart({ platform, trace: (type, data) => traceMeeting(type, data), makeHosted: hostedAccount({ platform, onBind: () => visionLatchReset.current?.() }) }));
  useEffect(() => () => meetingStart.dispose(), [meetingStart]);
  const startView = useSyncExternalStore(meetingStart.subscribe, meetingStart.view);
  const session = startView.session;
  const hostedWarning = useHostedWarning(session, startView.hosted);
  const readiness = useAiReadiness();
  const updating = useUpdateInstalling();
  const calendar = useCalendarLink(session.state === "disconnected", details, patchDetails);

  const started = meetingSetup ?? setup;
  const translationOn = started.translateTo !== "" && started.dualMode;
  const captionsActive = stickyEventId !== null && !captionsDone;
  const source = useCaptionSource(captionsActive, traces.meeting, useCaptionBinding());
  const captions = useCaptions(source, stickyEventId !== null, resetKey, stickyEventId, translationOn);

  const meetingRecordRef = useRef<() => MeetingRecord>(undefined);
  const metadataAmend = useRef<(fields: Partial<MeetingRecord>) => Promise<void>>(undefined);
  const notesFlush = useRef<() => Promise<void>>(undefined);
  const summariesWritten = useRef<() => Promise<void>>(undefined);
  const picturesSettle = useRef<Pictures["settle"]>(undefined);
  const beforeSync = useCallback(async () => {
    // The summary's file too, so the upload a late summary triggers takes it along.
    const [, , settled] = await Promise.all([notesFlush.current?.(), summariesWritten.current?.(), picturesSettle.current?.()]);
    await metadataAmend.current?.({ visuals: settled ? visualEntries(settled.map(toVisualImage)) : meetingRecordRef.current?.().visuals });
  }, []);
  const facts = { state: session.state, phase: captions.phase, started: startedAt !== null, wentLive, stickyEventId, captionsDone, drainPassed };
  // Whether the meeting is over depends neither on its end's trace nor on the storage sync.
  const over = derive({ ...facts, rollupDone: false, syncing: false }).meetingOver;
  const end = useMeetingEnd(over, captions, session.micMute, traces.meeting);
  const { rollupDone } = end;
  const sync = useStorageSync(folderName, over, captions.summaries.length, traces.current, beforeSync, shell.meeting);
  const d = derive({ ...facts, rollupDone, syncing: sync.running });
  const { devices, deviceId, setDeviceId } = useMicrophones(platform, !d.inSession);
  const upload = useUploadJobs(shell.settings.serverUrl, shell.settings.token, {
    client: gatewayClient((url, options) => platform.fetch(url, options)),
    save: uploadSave(files),
    onImportComplete: (name) => sync.syncFolderNow(name),
    onTrace: (kind, fields) => traces.current(kind, fields),
  });

  // Pictures.
  const picturesEnabled = d.inSession && !d.meetingOver;
  const describeContext = useRef({ history: captions.history, name: details.name, topic: details.topic });
  describeContext.current = { history: captions.history, name: details.name, topic: details.topic };
  const pictures = usePictures({
    folder,
    live: d.working,
    enabled: picturesEnabled,
    aiReady: readiness.ready,
    yourLang: started.yourLang,
    context: () => describeContext.current,
    binding: accountBinding.getAccountBinding,
    gateway: `${shell.settings.serverUrl}\n${shell.settings.token}`,
    meetingTrace: traces.meeting,
    currentTrace: traces.current,
  });
  picturesSettle.current = pictures.settle;
  visionLatchReset.current = () => pictures.latch.reset();

  // Writers.
  const record: MeetingRecord = {
    ...details,
    startedAt: startedAt?.toISOString() ?? "",
    dual: started.dualMode,
    yourLang: started.yourLang,
    ...(started.dualMode ? { theirLang: started.theirLang } : {}),
    ...(stickyEventId ? { eventId: stickyEventId } : {}),
    // The microphone the helper said it records, else the one chosen.
    micDevice: session.sound.lastMic?.description || devices.find((m) => m.name === deviceId)?.description || undefined,
    appVersion: shell.appVersion,
    // Only pictures on disk: meeting.json never names a file that is not there.
    visuals: visualEntries(pictures.saved.entries.map(toVisualImage)),
    calendarEvent: calendar.calendarEvent as CalendarEventRecord | null,
  };
  meetingRecordRef.current = () => record;
  const finalFields = () => {
    const { endedAt, durationSeconds } = times.end();
    return {
      endedAt: endedAt.toISOString(),
      ...(durationSeconds !== undefined ? { durationSeconds } : {}),
      micMutedSeconds: Math.round(mutedMillis(session.micMute, performance.now()) / 1000),
    };
  };
  const transcriptActive = session.state === "live" || (wentLive && session.state === "disconnected" && d.captionsActive);
  const transcript = useTranscriptSave(captions.history, folder, transcriptActive, transcriptHeader(details), traces.meeting);
  const transcriptPath = transcript.path;
  const translation = useTranslationSave(captions.history, folder, stickyEventId !== null, traces.meeting);
  const summaries = useSummarySave(captions.summaries, folder, stickyEventId !== null, traces.meeting);
  summariesWritten.current = summaries.underWay;
  nextNotes.follow(d.meetingOver && folder !== undefined);
  const notesFolder = nextNotes.forNext ? undefined : folder;
  const notesSave = useNotesSave(notes, notesFolder, d.working, wentLive, draftHere === true, traces.meeting);
  notesFlush.current = notesSave.flush;
  const metadata = useMeetingMetadataSave(record, folder, d.working, finalFields, traces.meeting);
  metadataAmend.current = metadata.amend;
  // A picture the disk takes after the meeting's end is named in meeting.json then.
  const savedPictures = pictures.saved.entries.map((entry) => entry.file).join();
  const { amend } = metadata;
  useEffect(() => {
    if (!d.working && folder && savedPictures) void amend({ visuals: meetingRecordRef.current?.().visuals });
  }, [savedPictures, d.working, folder, amend]);
  useAccountSavedMarker({
    folderName: keptFolderName,
    eventId: stickyEventId,
    rootDir: UPLOAD_ROOT,
    ended: captions.phase === "ended",
    over: d.meetingOver || (startedAt !== null && !wentLive && session.state === "disconnected"),
    transcript: { history: captions.history, finalsCount: captions.finalsCount },
    onTrace: traces.meeting,
  });

  // Recorders and meters.
  const dual = session.themNode !== null;
  const youFile = dual ? "audio_you.mp3" : "audio_source.mp3";
  // Through traceMeeting: a recording's stop line tells what it lost, for the recap to say.
  const youAudio = useAudioRecord(session.audioNode, folder, d.recording, youFile, traceMeeting);
  const themAudio = useAudioRecord(session.themNode, folder, d.recording && dual, "audio_them.mp3", traceMeeting);
  const { stalled: stalledFiles, underWay } = useStalledWrites(watch, keptFolderName);
  /** What of the meeting is not on disk: each writer's file and its state. */
  const writes = useMeetingWrites({
    storage: storage(),
    folderName: keptFolderName,
    states: [
      { ...transcript, file: "transcript.txt" },
      ...(translationOn ? [{ ...translation, file: translatedFileName(started.translateTo) }] : []),
      { ...notesSave, file: notesFolder ? "notes.txt" : DRAFT_FILE },
      { ...metadata, file: "meeting.json" },
      youAudio,
      themAudio,
      ...summaries.waiting,
      ...pictures.saved.held,
    ],
    earlier: [...notesSave.earlier, ...metadata.earlier],
    writers: [transcript, translation, summaries, notesSave, metadata, youAudio, themAudio, pictures],
    // A write the disk does not answer keeps a quit waiting, and asking, like one still typed.
    writing: notesSave.pending || metadata.pending || stalledFiles.length > 0,
    over: d.meetingOver,
  });
  const fileStates = writes.saving;
  // Before a meeting the notes' draft is what may not be written: its folder is the one to look at.
  const problem = useFolderProblem(files, folder ?? parentOf(NOTES_DRAFT), fileStates.trouble === "unwritable", fileStates.waiting.join());
  const saving: Saving = problem ? { ...fileStates, problem } : fileStates;
  // What quitting now would lose, for the quit to name.
  const waitingKey = saving.waiting.join("\n");
  const { whenWritten, quitUnsaved, writing } = writes;
  useEffect(() => {
    if (!keptFolderName) return;
    noteMeeting(storage(), RAN_HERE_KEY, keptFolderName);
    platform.invoke("hold_meeting", { folder: keptFolderName }).catch((error: unknown) => console.error("[hold_meeting] failed:", error));
  }, [keptFolderName, platform]);
  // The files of the meeting's folder, looked at again as its files' states change and once the
  // writers hold nothing: the recap lists them, and the folder is offered to open only when it is there.
  const savingKey = `${saving.unsaved.join()}|${transcriptPath}|${notesSave.savedPath}|${youAudio.path}|${themAudio.path}|${savedPictures}|${captions.summaries.length}|${captions.phase}`;
  const folderFiles = useFolderFiles(files, folder, savingKey, whenWritten);
  const folderOnDisk = Array.isArray(folderFiles);
  const moved = useFolderMoved(files, folderName);
  // Of a meeting whose folder went, what stays only in the first folder: the recordings that started
  // over in the new one, and the pictures the new one does not hold.
  const splitBefore = [
    ...saving.unsaved.filter((file) => !saving.waiting.includes(file)),
    ...(folderOnDisk ? pictures.saved.entries.map((entry) => entry.file).filter((file) => !folderFiles.includes(file)) : []),
  ];

  // Mount: the day log's version line, diagnostics, drafts.
  useEffect(() => {
    if (shell.appVersion) traces.day("app_version", { appVersion: shell.appVersion });
  }, [shell.appVersion, traces]);
  useEffect(() => shell.onDiagnostic((diagnostic) => traces.current(`shell_${diagnostic.type}`, diagnostic.data ?? {})), [shell, traces]);
  useEffect(() => {
    let gone = false;
    void (async () => {
      // Held by this process for its life: another Zemly on the same home neither reads nor writes it.
      const here = await platform.invoke<"hold_draft", boolean>("hold_draft").catch((error: unknown) => {
        console.error("[hold_draft] failed:", error);
        return true;
      });
      if (gone) return;
      setDraftHere(here);
      if (!here) return;
      const draft = await readDraft(files);
      const entries = parseTimedLines(draft, new Date());
      if (!gone && entries.length > 0) setNotes((current) => (current.length > 0 ? current : entries.map((e) => ({ id: crypto.randomUUID(), ...e }))));
      let meta: Record<string, unknown>;
      try {
        meta = JSON.parse(await files.readTextFile(NOTES_DRAFT_META)) as Record<string, unknown>;
      } catch {
        return;
      }
      if (gone || typeof meta !== "object" || meta === null) return;
      const stored = Object.fromEntries(DETAIL_KEYS.map((k) => [k, typeof meta[k] === "string" ? meta[k] : ""])) as unknown as MeetingDetails;
      if (!allBlank(stored)) setDetails((current) => (allBlank(current) ? stored : current));
    })();
    return () => {
      gone = true;
    };
  }, [files, platform]);

  // Meetings cut off before their end was written (the application or this page died during them,
  // or the user quit while their writes waited for the disk). The home page says what each kept
  // and which recordings miss part of their sound; each meeting's trace names those too.
  // A meeting that did not run on this computer and whose files still change may be another
  // Zemly's, running on the same Documents: it is looked at again once it has been quiet long enough.
  const [cutOff, setCutOff] = useState<CutOffMeeting[]>([]);
  useEffect(() => {
    let gone = false;
    let again: ReturnType<typeof setTimeout> | undefined;
    const startedBefore = Date.now();
    const ranHere = takeNotes(storage(), RAN_HERE_KEY);
    const quit = takeNotes(storage(), QUIT_UNSAVED_KEY);
    const cleared = takeNotes(storage(), CLEARED_UNSAVED_KEY);
    const held = takeHeldFiles(storage());
    // A lock the other Zemly's process holds, not a note: both read the same notes.
    const heldElsewhere = (folder: string) => platform.invoke<"meeting_held_elsewhere", boolean>("meeting_held_elsewhere", { folder }).catch(() => false);
    const pageEnded = (folder: string) =>
      platform.invoke<"meeting_cut_off_here", number | null>("meeting_cut_off_here", { folder }).then(
        (at) => at ?? undefined,
        () => undefined,
      );
    const endNotes = (folder: string) => ({ leftBy: quit.has(folder) ? ("quit" as const) : cleared.has(folder) ? ("cleared" as const) : undefined, missing: held.get(folder) ?? [] });
    const sweep = async (only?: ReadonlySet<string>) => {
      const { completed, recent } = await completeCutMeetings(files, { startedBefore, now: Date.now(), ranHere, only, heldElsewhere, pageEnded });
      if (gone) return;
      if (recent.length > 0) again = setTimeout(() => void sweep(new Set(recent)), QUIET_BEFORE_COMPLETING_MS);
      if (completed.length === 0) return;
      void traces.day("meeting_end_completed", { folders: completed });
      const found = await Promise.all(completed.map((folder) => readCutOff(files, folder, endNotes(folder)))).catch(() => []);
      if (gone) return;
      setCutOff((shown) => [...shown, ...found]);
      for (const { folder, short } of found) for (const recording of short) void addTraceLine(files, folder, "recording_short", recording);
    };
    void sweep();
    return () => {
      gone = true;
      clearTimeout(again);
    };
  }, [files, traces, platform]);

  // The details draft: written while the meeting has not gone live; emptied once when it does.
  useEffect(() => {
    if (wentLive || !draftHere || allBlank(details)) return;
    const timer = setTimeout(() => {
      const text = JSON.stringify({ name: details.name, participants: details.participants, topic: details.topic, references: details.references });
      files.mkdir("Zemly", { recursive: true }).then(() => files.writeTextFile(NOTES_DRAFT_META, text)).catch((error: unknown) => console.error("[draft-meta] write failed:", error));
    }, DETAILS_DRAFT_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [details, wentLive, draftHere, files]);
  useEffect(() => {
    if (!wentLive || !draftHere || marks.current.detailsDraftEmptied) return;
    marks.current.detailsDraftEmptied = true;
    files.writeTextFile(NOTES_DRAFT_META, "{}").catch(() => undefined);
  }, [wentLive, draftHere, files]);

  // The session's state as the meeting goes.
  useEffect(() => {
    if (session.state !== "live" || !startedAt) return;
    setWentLive(true);
    traces.keepMeeting();
  }, [session.state, startedAt, traces]);
  useEffect(() => {
    traces.meeting("relay_state", { state: session.state });
    if (session.state !== "disconnected") return;
    traces.stopMeetingHeartbeat();
    traces.dropMeeting(); // a start that never went live: its lines go to the day log
  }, [session.state, traces]);
  useEffect(() => {
    if (session.eventId) {
      setStickyEventId((held) => {
        if (held !== session.eventId) setCaptionsDone(false);
        return session.eventId;
      });
    } else if (session.state === "connecting") setStickyEventId(null);
  }, [session.eventId, session.state]);
  useEffect(() => {
    if (captions.phase === "ended") setCaptionsDone(true);
  }, [captions.phase]);
  useEffect(() => {
    if (session.state === "disconnected" && !session.eventId && !wentLive && stickyEventId !== null) setCaptionsDone(true);
  }, [session.state, session.eventId, wentLive, stickyEventId]);

  // The meeting bus.
  useEffect(() => {
    shell.meeting.setCurrent(
      d.captionsActive && stickyEventId && folderName && startedAt ? { eventId: stickyEventId, folderName, startedAt: startedAt.toISOString() } : null,
    );
  }, [d.captionsActive, stickyEventId, folderName, startedAt, shell.meeting]);

  // The end of a meeting: details emptied once and the drain limit ("meeting_end" and the recap: useMeetingEnd).
  // Runs when the meeting becomes over (and again only after a new Start or Clear).
  useEffect(() => {
    if (!d.meetingOver) return;
    if (!marks.current.detailsEmptied) {
      marks.current.detailsEmptied = true;
      setDetails(NO_DETAILS);
      calendar.clear();
    }
    const drain = setTimeout(() => setDrainPassed(true), DRAIN_LIMIT_MS);
    return () => clearTimeout(drain);
  }, [d.meetingOver]);

  // Automatic stop: the hosted service ended the meeting while its audio relay was down.
  useEffect(() => {
    if (captions.phase === "ended" && wentLive && session.state === "reconnecting" && !marks.current.autoStopped) {
      marks.current.autoStopped = true;
      void meetingStart.stop();
    }
  }, [captions.phase, wentLive, session.state, meetingStart]);

  // The computer's sound helper's status, into the meeting log.
  useEffect(() => {
    if (!folderName) return;
    let unlisten: (() => void) | undefined;
    let gone = false;
    platform
      .listen("meeting:system_status", (payload) => {
        let data = payload;
        if (typeof payload === "string") {
          try {
            data = JSON.parse(payload);
          } catch {
            // kept as text
          }
        }
        traceMeeting("system_audio", data);
      })
      .then((stop) => (gone ? stop() : (unlisten = stop)), () => undefined);
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [folderName, platform, traceMeeting]);

  // Status to the shell.
  const stop = useCallback(() => void meetingStart.stop(), [meetingStart]);
  const label = d.statusWord?.startsWith("capture.") ? t(d.statusWord) : d.statusWord;
  const stopLabel = d.stopWord ? t(d.stopWord) : null;
  const { reportStatus } = shell;
  useEffect(() => {
    const unsaved = waitingKey ? waitingKey.split("\n") : [];
    reportStatus({ busy: d.busy, label: label ?? undefined, pending: d.starting, gatewayLocked: d.captionsActive, stop, stopLabel: stopLabel ?? undefined, whenWritten, unsaved, underWay, writing, quitUnsaved });
  }, [d.busy, label, d.starting, stopLabel, d.captionsActive, stop, whenWritten, waitingKey, underWay, writing, quitUnsaved, reportStatus]);
  useEffect(() => {
    traces.meeting("status", { busy: d.busy, label, gatewayLocked: d.captionsActive, draining: d.draining, rollupDone, syncStatus: sync.status });
  }, [d.busy, label, d.captionsActive, d.draining, rollupDone, sync.status, traces]);

  // Start and Clear.
  const onStart = () => {
    // The start's own state, not the rendered one: a second press before the next render is no second start.
    if (meetingStart.view().session.state !== "disconnected" || updating) return;
    marks.current = { detailsEmptied: false, detailsDraftEmptied: false, autoStopped: false };
    setWentLive(false);
    end.reset();
    setDrainPassed(false);
    setSoundLost(NOTHING_LOST);
    nextNotes.reset();
    // Each meeting is named after its own title, also when the previous one was not cleared.
    const sessionName = details.name.trim() || UNTITLED_SESSION_NAME;
    const name = distinctFolderName(sessionName, times.start(), usedFolders.current);
    usedFolders.current.add(name);
    setFolderName(name);
    setMeetingTitle(sessionName);
    setMeetingSetup(setup);
    traces.openMeeting(name);
    traces.meeting("session", {
      eventName: sessionName,
      dualMode: setup.dualMode,
      translateTo: readiness.account ? null : setup.translateTo || null,
      yourLang: setup.yourLang,
      theirLang: setup.theirLang,
      appVersion: shell.appVersion ?? "unknown",
    });
    void calendar.linkAtStart();
    const params: StartParams = {
      baseUrl: shell.settings.serverUrl,
      customerToken: shell.settings.token,
      eventName: sessionName,
      sourceLang: setup.yourLang,
      targetLanguages: setup.translateTo !== "" && setup.dualMode ? [setup.translateTo] : [],
      ...(setup.dualMode ? { sourceLanguages: { you: setup.yourLang, them: setup.theirLang } } : {}),
      pipeline: "meeting",
      audioSource: { kind: "meeting", deviceId, micLabel: devices.find((device) => device.name === deviceId)?.description ?? "", includeMic: true },
      allowDual: setup.dualMode,
    };
    void meetingStart.start(params);
  };
  const onClearAll = () => {
    // What the disk has not taken yet is thrown away with the meeting (the view asks first).
    writes.dropUnsaved();
    setDetails(NO_DETAILS);
    setNotes([]);
    times.clear();
    setFolderName(undefined);
    setStickyEventId(null);
    setWentLive(false);
    setMeetingSetup(undefined);
    end.reset();
    nextNotes.reset();
    marks.current = { ...marks.current, detailsDraftEmptied: false, autoStopped: false };
    setResetKey((k) => k + 1);
  };
  const addNote = useCallback((text: string) => setNotes((current) => [...current, { id: crypto.randomUUID(), at: new Date(), text }]), []);

  // The side panel mirrors the meeting and sends its requests here.
  usePanelBridge(
    {
      state: session.state,
      wentLive,
      captionPhase: captions.phase,
      legStatus: session.legStatus,
      degradedLegs: captions.sttDegradedLegs,
      micMuted: session.micMute.muted,
      silent: { you: session.sound.trouble.you !== null, them: session.sound.trouble.them !== null },
      dual,
      startedAt,
      title: details.name,
      eventId: stickyEventId,
      current: captions.source,
      history: captions.history,
      notes,
      visuals: pictures.visuals,
      captionsEnded: captionsDone || captions.phase === "ended",
      saving,
    },
    {
      stop,
      camera: pictures.camera.open,
      screenshot: () => void pictures.takeScreenshot("panel"),
      openImages: () => {
        if (pictures.visuals.length === 0) return;
        platform.invoke("main_present").catch(() => undefined);
        pictures.openImages();
      },
      note: addNote,
      addImage: pictures.addImage,
    },
    traces.current,
  );

  const value: CaptureSessionValue = {
    ...setup,
    setYourLang: (yourLang) => patchSetup({ yourLang }),
    setTheirLang: (theirLang) => patchSetup({ theirLang }),
    setDualMode: (dualMode) => patchSetup({ dualMode }),
    setTranslateTo: (translateTo) => patchSetup({ translateTo }),
    devices,
    deviceId,
    setDeviceId,
    details,
    patchDetails: typeDetails,
    notes,
    setNotes,
    startedAt,
    startedOn: times.startedOn,
    folderName,
    dual,
    starting: d.starting,
    inSession: d.inSession,
    isLiveOrFinalizing: d.isLiveOrFinalizing,
    meetingOver: d.meetingOver,
    statusLabel: label,
    stopLabel,
    durationSeconds: times.durationSeconds,
    view,
    setView,
    state: session.state,
    error: startView.error ? ("key" in startView.error ? t(startView.error.key) : startView.error.text) : null,
    warning: session.warning ?? hostedWarning,
    legStatus: session.legStatus,
    sound: session.sound,
    micMuted: session.micMute.muted,
    youNode: session.audioNode,
    themNode: session.themNode,
    captions,
    ready: readiness.ready && !updating,
    notReadyHintKey: updating ? "capture.start.updating" : readiness.notReadyHintKey,
    zemlyAccount: readiness.account,
    serverUrl: shell.settings.serverUrl,
    token: shell.settings.token,
    openSettings: shell.openSettings,
    openAccount: shell.openAccount,
    onStart,
    stop,
    onClearAll,
    prefillFromCalendar: calendar.prefillFromCalendar,
    notesSave,
    notesFor: notesFolder === undefined || !d.meetingOver ? null : meetingTitle,
    draftElsewhere: draftHere === false && notesFolder === undefined,
    transcriptPath,
    saving,
    whenWritten,
    folderFiles,
    folderOnDisk,
    folderMoved: moved.moved,
    stalledFiles,
    openFolder: () => openMeetingFolder(platform, folderName),
    syncStatus: sync.status,
    syncPending: sync.pending,
    addNote,
    visuals: pictures.visuals,
    addImage: pictures.addImage,
    readImage: pictures.readImage,
    picturesEnabled,
    camera: pictures.camera,
    openCamera: pictures.camera.open,
    takeScreenshot: () => void pictures.takeScreenshot("main"),
    screenshotNotice: pictures.screenshotNotice,
    openScreenSettings: pictures.openScreenSettings,
    shortcutKey: pictures.shortcutKey,
    shortcutRefusedKey: pictures.shortcutRefusedKey,
    imagesOpen: pictures.imagesOpen,
    openImages: pictures.openImages,
    closeImages: pictures.closeImages,
    uploadJobs: upload.jobs,
    cutOff,
    uploadSubmit: upload.submit,
    uploadRemove: upload.remove,
  };
  const driver = startView.hosted ? meetingStart.hosted?.session : meetingStart.direct;
  const warning = session.autoEndWarning;
  return (
    <SessionContext.Provider value={value}>
      {children}
      {end.recapOpen && folderName && (
        <RecapDialog
          folderName={folderName}
          durationSeconds={value.durationSeconds}
          summaries={captions.summaries}
          endReason={captions.endReason}
          yourLang={started.yourLang}
          transcriptWritten={transcriptPath !== undefined}
          files={folderFiles ?? []}
          connectionLost={captions.sttDegradedEpisodes > 0}
          soundLost={soundLost}
          dual={started.dualMode}
          unsavedFiles={saving.unsaved}
          waitingFiles={saving.waiting}
          trouble={saving.trouble}
          folderProblem={saving.problem}
          writing={writing || !writes.settled}
          split={moved.moved ? { ...moved, before: splitBefore } : undefined}
          onOpenFolder={folderOnDisk ? value.openFolder : undefined}
          summaryExpected={captions.finalsCount > 0}
          endMissed={end.endMissed}
          serviceEnded={session.serviceEnded}
          accountRefused={session.accountRefused}
          onClose={end.closeRecap}
        />
      )}
      <AllImagesDialog open={pictures.imagesOpen} entries={pictures.visuals} readImage={pictures.readImage} onClose={pictures.closeImages} />
      <CameraDialog camera={pictures.camera} />
      {isAutoEndWarning(warning) && (
        <CountdownDialog
          reason={String(warning.reason ?? "")}
          secondsRemaining={warning.secondsRemaining}
          onContinue={() => driver?.continueEvent()}
          onDismiss={() => driver?.dismissAutoEndWarning()}
        />
      )}
    </SessionContext.Provider>
  );
}
