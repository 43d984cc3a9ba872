import { useEffect, useMemo, useRef, useState } from "react";
import { NOTHING_SAVED, savedAs, type SavedFile } from "../folder/files";
import { usePlatform } from "../platform/context";
import type { TraceFn } from "./mute";
import { AudioRecorder, type CaptureNode } from "./recorder";

/** A recording as its recorder knows it, with the name of the file it records (kept after the meeting). */
export interface RecordedFile extends SavedFile {
  file: string;
  /** Settles once every chunk recorded is on disk (or dropped). */
  whenWritten(): Promise<void>;
  /** Forgets the chunks the disk has not taken yet. */
  drop(): void;
}

/**
 * Records one leg of the meeting into `fileName` of the meeting folder while `active` and a capture
 * node is there. Answers the file's path once a chunk of this meeting is on disk, whether the file
 * misses what was recorded (and why, while chunks wait for the disk), and the name of the file the
 * meeting was recorded into (the name asked for can change once the meeting is over).
 */
export function useAudioRecord(node: CaptureNode | null, meetingFolder: string | undefined, active: boolean, fileName: string, trace: TraceFn): RecordedFile {
  const { files } = usePlatform();
  const [saved, setSaved] = useState<SavedFile>(NOTHING_SAVED);
  const [file, setFile] = useState(fileName);
  const traceRef = useRef(trace);
  traceRef.current = trace;
  const recorder = useRef<AudioRecorder>(undefined);
  recorder.current ??= new AudioRecorder(files, (type, data) => traceRef.current(type, data), (next) => setSaved(savedAs(next)));

  const folder = active ? meetingFolder : undefined;
  useEffect(() => {
    if (!folder) return;
    recorder.current!.setMeeting(folder, fileName);
    setFile(fileName);
  }, [folder, fileName]);

  useEffect(() => {
    if (!folder || !node) return;
    const run = recorder.current!.start(node, fileName);
    return () => run.stop();
  }, [folder, node, fileName]);

  return useMemo(() => ({ ...saved, file, whenWritten: () => recorder.current!.whenWritten(), drop: () => recorder.current!.drop() }), [saved, file]);
}
