import { useEffect, useRef, useState } from "react";
import { NOTHING_SAVED, savedAs, type SavedFile } from "../folder/files";
import { usePlatform } from "../platform/context";
import type { TraceFn } from "./mute";
import { AudioRecorder, type CaptureNode } from "./recorder";

/**
 * Records one leg of the meeting into `fileName` of the meeting folder while `active` and a capture
 * node is there. Answers the file's path once a chunk of this meeting is on disk, and whether the
 * latest chunk failed to reach it.
 */
export function useAudioRecord(node: CaptureNode | null, meetingFolder: string | undefined, active: boolean, fileName: string, trace: TraceFn): SavedFile {
  const { files } = usePlatform();
  const [saved, setSaved] = useState<SavedFile>(NOTHING_SAVED);
  const traceRef = useRef(trace);
  traceRef.current = trace;
  const recorder = useRef<AudioRecorder>(undefined);
  recorder.current ??= new AudioRecorder(files, (type, data) => traceRef.current(type, data), (next) => setSaved(savedAs(next)));

  const folder = active ? meetingFolder : undefined;
  useEffect(() => {
    if (folder) recorder.current!.setMeeting(folder, fileName);
  }, [folder, fileName]);

  useEffect(() => {
    if (!folder || !node) return;
    const run = recorder.current!.start(node, fileName);
    return () => run.stop();
  }, [folder, node, fileName]);

  return saved;
}
