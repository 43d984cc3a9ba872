// The side panel's end of the bridge: the meeting's snapshots in, the user's requests and pictures
// out, each picture matched to its acknowledgement by id.
import { useCallback, useEffect, useRef, useState } from "react";
import { usePlatform } from "../../../platform/context";
import type { Platform } from "../../../platform/platform";
import {
  ACK_WAIT_MS, encodePanelImage, LATE_ACKS_KEPT, PANEL_IMAGE_MAX_BYTES, PANEL_STALE_MS, REPORT_ERROR_CHARS,
  type DeliveryReport, type PanelImageSource, type PanelSnapshot,
} from "./wire";

export type SendResult = "ok" | "refused" | "tooLarge" | "emitFailed" | "noAck";

interface Waiting {
  started: number;
  settle(ok: boolean): void;
}

/** The transfers of one panel page: those waiting for their acknowledgement and those gone late. */
export class PictureSender {
  private waiting = new Map<string, Waiting>();
  private late = new Map<string, { report: Omit<DeliveryReport, "outcome" | "roundTripMs">; started: number }>();
  private timers = new Set<ReturnType<typeof setTimeout>>();

  constructor(
    private readonly platform: Pick<Platform, "emitTo" | "emitJsonTo">,
    private readonly now: () => number = () => performance.now(),
    private readonly newId: () => string = () => crypto.randomUUID(),
  ) {}

  async send(bytes: Uint8Array, mime: string, source: PanelImageSource): Promise<SendResult> {
    const id = this.newId();
    if (bytes.length > PANEL_IMAGE_MAX_BYTES) {
      this.report({ id, size: bytes.length, wire: 0, encodeMs: 0, emitMs: 0, outcome: "too_large" });
      return "tooLarge";
    }
    const encodeStart = this.now();
    const message = encodePanelImage(id, bytes, mime, source);
    const base = { id, size: bytes.length, wire: message.wire, encodeMs: Math.round(this.now() - encodeStart) };
    const started = this.now();
    try {
      await this.platform.emitJsonTo("main", "panel:visual", message.json);
    } catch (error) {
      const text = error instanceof Error ? error.message : String(error);
      this.report({ ...base, emitMs: Math.round(this.now() - started), outcome: "emit_failed", error: text.slice(0, REPORT_ERROR_CHARS) });
      return "emitFailed";
    }
    const emitMs = Math.round(this.now() - started);
    const ok = await new Promise<boolean | undefined>((settle) => {
      const timer = setTimeout(() => {
        this.timers.delete(timer);
        this.waiting.delete(id);
        settle(undefined);
      }, ACK_WAIT_MS);
      this.timers.add(timer);
      this.waiting.set(id, {
        started,
        settle: (value) => {
          clearTimeout(timer);
          this.timers.delete(timer);
          settle(value);
        },
      });
    });
    const roundTripMs = Math.round(this.now() - started);
    if (ok === undefined) {
      if (this.late.size >= LATE_ACKS_KEPT) this.late.delete(this.late.keys().next().value!);
      this.late.set(id, { report: { ...base, emitMs }, started });
      this.report({ ...base, emitMs, outcome: "no_ack", roundTripMs });
      return "noAck";
    }
    this.report({ ...base, emitMs, outcome: ok ? "acked" : "refused", roundTripMs });
    return ok ? "ok" : "refused";
  }

  acknowledge(payload: unknown): void {
    const ack = payload as { id?: unknown; ok?: unknown } | null;
    if (typeof ack?.id !== "string" || typeof ack.ok !== "boolean") return;
    const waiting = this.waiting.get(ack.id);
    if (waiting) {
      this.waiting.delete(ack.id);
      waiting.settle(ack.ok);
      return;
    }
    const late = this.late.get(ack.id);
    if (!late) return;
    this.late.delete(ack.id);
    this.report({ ...late.report, outcome: "acked_late", roundTripMs: Math.round(this.now() - late.started) });
  }

  dispose(): void {
    for (const timer of this.timers) clearTimeout(timer);
    this.timers.clear();
    this.waiting.clear();
    this.late.clear();
  }

  private report(report: DeliveryReport): void {
    this.platform.emitTo("main", "panel:visual-report", report).catch(() => undefined);
  }
}

export interface PanelLink {
  snapshot: PanelSnapshot | null;
  stale: boolean;
  elapsedSeconds: number;
  sendStop(): void;
  sendCamera(): void;
  sendScreenshot(): void;
  sendOpenImages(): void;
  sendNote(text: string): void;
  sendVisual(bytes: Uint8Array, mime: string, source: PanelImageSource): Promise<SendResult>;
  showMain(): void;
  moveDisplay(): void;
}

/** Whole seconds from `startedAt` to `now`, at least 0; 0 when unknown. */
export function elapsedSeconds(startedAt: string | null | undefined, now: number): number {
  const start = startedAt ? Date.parse(startedAt) : NaN;
  return Number.isNaN(start) ? 0 : Math.max(0, Math.floor((now - start) / 1000));
}

export function usePanelLink(): PanelLink {
  const platform = usePlatform();
  const [snapshot, setSnapshot] = useState<PanelSnapshot | null>(null);
  const arrived = useRef<number | undefined>(undefined);
  const [now, setNow] = useState(() => platform.clock.now());
  const [sender] = useState(() => new PictureSender(platform));

  useEffect(() => {
    let gone = false;
    let stops: (() => void)[] = [];
    void Promise.all([
      platform.listen("panel:snapshot", (payload) => {
        if (typeof payload !== "object" || payload === null || (payload as { v?: unknown }).v !== 1) return;
        arrived.current = platform.clock.now();
        setNow(arrived.current);
        setSnapshot(payload as PanelSnapshot);
      }),
      platform.listen("panel:visual-ack", (payload) => sender.acknowledge(payload)),
    ]).then(
      (registered) => {
        if (gone) registered.forEach((stop) => stop());
        else {
          stops = registered;
          platform.emitTo("main", "panel:ready").catch(() => undefined);
        }
      },
      () => undefined,
    );
    const clock = setInterval(() => setNow(platform.clock.now()), 1_000);
    return () => {
      gone = true;
      stops.forEach((stop) => stop());
      clearInterval(clock);
      sender.dispose();
    };
  }, [platform, sender]);

  const emit = useCallback((event: string, payload?: unknown, target?: string) => {
    (target ? platform.emitTo(target, event, payload) : platform.emit(event, payload)).catch(() => undefined);
  }, [platform]);

  return {
    snapshot,
    stale: arrived.current !== undefined && now - arrived.current >= PANEL_STALE_MS,
    elapsedSeconds: elapsedSeconds(snapshot?.startedAt, now),
    sendStop: () => emit("panel:stop", undefined, "main"),
    sendCamera: () => emit("panel:camera", undefined, "main"),
    sendScreenshot: () => emit("panel:screenshot", undefined, "main"),
    sendOpenImages: () => emit("panel:open-images", undefined, "main"),
    sendNote: (text) => {
      const trimmed = text.trim();
      if (trimmed) emit("panel:note", { text: trimmed }, "main");
    },
    sendVisual: (bytes, mime, source) => sender.send(bytes, mime, source),
    showMain: () => emit("panel:show-main"),
    moveDisplay: () => emit("panel:move-display"),
  };
}
