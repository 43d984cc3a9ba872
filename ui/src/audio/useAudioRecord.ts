import { useEffect, useRef, useState } from "react";
import { usePlatform } from "../platform/context";
import type { TraceFn } from "./mute";
import { AudioRecorder, type CaptureNode } from "./recorder";

/**
 * Records one leg of the meeting into `fileName` of the meeting folder while `active` and a capture
 * node is there. Answers the file's path once a chunk of this meeting is on disk.
 */
export function useAudioRecord(node: CaptureNode | null, meetingFolder: string | undefined, active: boolean, fileName: string, trace: TraceFn): string | undefined {
  const { files } = usePlatform();
  const [savedPath, setSavedPath] = useState<string>();
  const traceRef = useRef(trace);
  traceRef.current = trace;
  const recorder = useRef<AudioRecorder>(undefined);
  recorder.current ??= new AudioRecorder(files, (type, data) => traceRef.current(type, data), setSavedPath);

  const folder = active ? meetingFolder : undefined;
  useEffect(() => {
    if (folder) recorder.current!.setMeeting(folder, fileName);
  }, [folder, fileName]);

  useEffect(() => {
    if (!folder || !node) return;
    const run = recorder.current!.start(node, fileName);
    return () => run.stop();
  }, [folder, node, fileName]);

  return savedPath;
}
