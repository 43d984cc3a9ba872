// The main window's end of the side panel: snapshots of the meeting to the panel, the panel's
// requests carried out, its pictures checked, added and acknowledged, and the panel shown while a
// session runs.
import { useEffect, useRef, useState } from "react";
import type { TraceFn } from "../../../audio/mute";
import { usePlatform } from "../../../platform/context";
import type { AddImage } from "../visuals/types";
import { quietTrace } from "../visuals/types";
import { buildPanelSnapshot, createSnapshotEmitter, readPanelImageJson, readVisualReport, type PanelAck, type SnapshotEmitter, type SnapshotInput } from "./wire";

export interface PanelHandlers {
  stop(): void;
  camera(): void;
  screenshot(): void;
  openImages(): void;
  note(text: string): void;
  addImage: AddImage;
}

export function usePanelBridge(input: SnapshotInput, handlers: PanelHandlers, onTrace: TraceFn): void {
  const platform = usePlatform();
  const live = useRef({ handlers, trace: quietTrace(onTrace) });
  live.current = { handlers, trace: quietTrace(onTrace) };
  const [origin] = useState(() => crypto.randomUUID());
  const emitterRef = useRef<SnapshotEmitter>(undefined);
  const snapshot = buildPanelSnapshot(input, origin);
  const key = JSON.stringify(snapshot);
  const latest = useRef(snapshot);
  latest.current = snapshot;

  useEffect(() => {
    const emitter = createSnapshotEmitter((body) => void platform.emitTo("panel", "panel:snapshot", body).catch(() => undefined), () => platform.clock.now());
    emitterRef.current = emitter;
    emitter.push(latest.current);
    const ack = (message: PanelAck) => void platform.emitTo("panel", "panel:visual-ack", message).catch(() => undefined);
    const receive = async (json: Uint8Array) => {
      const { handlers: h, trace } = live.current;
      const began = performance.now();
      const read = readPanelImageJson(json);
      if (!read.ok) {
        trace("panel_visual", { at: "rejected", reason: read.reason, id: read.id, size: read.size, wire: read.wire });
        if (read.id !== null) ack({ id: read.id, ok: false, reason: read.reason === "too_large" ? "too_large" : "malformed" });
        return;
      }
      const decodeMs = Math.round(performance.now() - began);
      let accepted = false;
      let error: string | undefined;
      try {
        accepted = (await h.addImage(read.bytes, read.mime, read.source)) !== false;
      } catch (failure) {
        error = failure instanceof Error ? failure.name : typeof failure;
      }
      trace("panel_visual", {
        at: "received", id: read.id, source: read.source, mime: read.mime, bytes: read.bytes.length, wire: read.wire, decodeMs, accepted,
        ...(error !== undefined ? { error } : {}),
      });
      ack(accepted ? { id: read.id, ok: true } : { id: read.id, ok: false, reason: "refused" });
    };
    const on: Record<string, (payload: unknown) => void> = {
      "panel:ready": () => emitter.flush(),
      "panel:stop": () => live.current.handlers.stop(),
      "panel:camera": () => live.current.handlers.camera(),
      "panel:screenshot": () => live.current.handlers.screenshot(),
      "panel:open-images": () => live.current.handlers.openImages(),
      "panel:note": (payload) => {
        const text = (payload as { text?: unknown } | null)?.text;
        if (typeof text === "string") live.current.handlers.note(text);
      },
      "panel:visual-report": (payload) => {
        const report = readVisualReport(payload);
        if (report) live.current.trace("panel_visual", { at: "report", ...report });
      },
    };
    let gone = false;
    let unlisten: (() => void)[] = [];
    // The picture's text is read from its bytes: at 64 MiB a string of it would be one more copy.
    const listening = [...Object.entries(on).map(([event, handler]) => platform.listen(event, handler)), platform.listenJson("panel:visual", (json) => void receive(json))];
    void Promise.all(listening).then(
      (stops) => {
        if (gone) stops.forEach((stop) => stop());
        else {
          unlisten = stops;
          emitter.flush();
        }
      },
      () => undefined,
    );
    return () => {
      gone = true;
      unlisten.forEach((stop) => stop());
      emitter.dispose();
      if (emitterRef.current === emitter) emitterRef.current = undefined;
    };
  }, [platform]);

  // A new snapshot whenever the meeting's values change.
  useEffect(() => emitterRef.current?.push(latest.current), [key]);

  // The panel shows while a session runs.
  const connected = input.state !== "disconnected";
  const wasConnected = useRef(connected);
  useEffect(() => {
    if (wasConnected.current === connected) return;
    wasConnected.current = connected;
    platform.invoke(connected ? "panel_show" : "panel_hide").catch(() => undefined);
  }, [connected, platform]);
}
