// The camera: device choice, the preview stream, the frozen frame and the hand-over of a kept
// photo. Every opening, cancel and restart takes a new generation, so a late stream is stopped and
// a late frame dropped.
import type { TraceFn } from "../../../audio/mute";
import type { Platform } from "../../../platform/platform";
import { quietTrace, type VisualEntry } from "./types";

export const CAMERA_DEVICE_KEY = "zemly-capture.cameraDeviceId";
export const PHOTO_SETTLE_MS = 15_000;
export const PLAYBACK_WAIT_MS = 3_000;

export type CameraFailure = "denied" | "notFound" | "busy" | "unknown" | "gone";
export type CameraState =
  | { phase: "closed" }
  | { phase: "opening" }
  | { phase: "aiming"; waitingFor?: string }
  | { phase: "frozen" }
  | { phase: "failed"; failure: CameraFailure };
export type CameraNotice = "defaultCamera" | "grabFailed" | "refused";
export type CancelReason = "user" | "disabled" | "hidden" | "unmount";

export interface CameraDevice {
  deviceId: string;
  label: string;
}

export interface CameraOps {
  open(constraints: MediaStreamConstraints): Promise<MediaStream>;
  /** The video inputs. */
  listDevices(): Promise<CameraDevice[]>;
  /** Makes the stream the element's source and starts playback. */
  attach(element: HTMLVideoElement, stream: MediaStream): Promise<void>;
  grabJpeg(element: HTMLVideoElement): Promise<Uint8Array>;
  watchDevices(onChange: () => void): () => void;
  present(): Promise<unknown>;
  restore(wasVisible: boolean): Promise<unknown>;
  objectUrl(bytes: Uint8Array): string;
  revokeUrl(url: string): void;
  storage(): Pick<Storage, "getItem" | "setItem"> | undefined;
}

export interface CameraView {
  state: CameraState;
  frozenUrl: string | null;
  devices: CameraDevice[];
  deviceId: string | null;
  notice: CameraNotice | null;
}

const FAILURES: Record<string, CameraFailure> = {
  NotAllowedError: "denied",
  NotFoundError: "notFound",
  NotReadableError: "busy",
  AbortError: "busy",
};

const errorName = (error: unknown) => (error instanceof Error || (typeof error === "object" && error !== null && "name" in error) ? String((error as { name: unknown }).name) : "");

export class CameraController {
  enabled = false;
  onKeep: (bytes: Uint8Array) => Promise<string | false> = async () => false;
  trace: TraceFn = () => undefined;

  private view: CameraView;
  private generation = 0;
  private saved: string | null;
  private stream: MediaStream | undefined;
  private stopTrackWatch: (() => void) | undefined;
  private stopDeviceWatch: (() => void) | undefined;
  private frame: { bytes: Uint8Array; url: string } | undefined;
  private wasVisible: boolean | undefined;
  private element: HTMLVideoElement | null = null;
  private attached: { element: HTMLVideoElement; stream: MediaStream } | undefined;
  private settleTimer: ReturnType<typeof setTimeout> | undefined;
  private listeners = new Set<() => void>();

  constructor(private readonly ops: CameraOps) {
    let saved: string | null = null;
    try {
      saved = ops.storage()?.getItem(CAMERA_DEVICE_KEY) ?? null;
    } catch {
      // no storage: no saved choice
    }
    this.saved = saved;
    this.view = { state: { phase: "closed" }, frozenUrl: null, devices: [], deviceId: null, notice: null };
  }

  get = (): CameraView => this.view;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  open = (): void => {
    if (!this.enabled) return;
    if (this.view.state.phase !== "closed") {
      this.ops.present().catch(() => undefined);
      return;
    }
    const generation = ++this.generation;
    this.set({ state: { phase: "opening" }, notice: null, deviceId: this.saved });
    this.watchDevices();
    void (async () => {
      let visible = true;
      try {
        visible = (await this.ops.present()) !== false;
      } catch {
        // a failed call counts as visible
      }
      if (generation !== this.generation) return;
      this.wasVisible = visible;
      this.log({ at: "present", wasVisible: visible });
      await this.startStream(this.saved, generation);
    })();
  };

  shutter = (): void => {
    const state = this.view.state;
    if (state.phase !== "aiming" || state.waitingFor) return;
    const element = this.element;
    if (!element) {
      this.set({ notice: "grabFailed" });
      return;
    }
    const generation = this.generation;
    this.ops.grabJpeg(element).then(
      (bytes) => {
        const now = this.view.state;
        if (generation !== this.generation || now.phase !== "aiming" || now.waitingFor) return;
        const url = this.ops.objectUrl(bytes);
        this.frame = { bytes, url };
        this.set({ state: { phase: "frozen" }, frozenUrl: url, notice: null });
      },
      () => {
        if (generation === this.generation) this.set({ notice: "grabFailed" });
      },
    );
  };

  keep = async (): Promise<void> => {
    const frame = this.frame;
    if (this.view.state.phase !== "frozen" || !frame) return;
    const id = await this.onKeep(frame.bytes);
    if (this.frame !== frame || this.view.state.phase !== "frozen") return;
    if (id === false) {
      this.set({ notice: "refused" });
      this.log({ at: "refused" });
      return;
    }
    this.log({ at: "kept", bytes: frame.bytes.length });
    this.releaseFrame();
    this.set({ state: { phase: "aiming", waitingFor: id }, frozenUrl: null });
    clearTimeout(this.settleTimer);
    this.settleTimer = setTimeout(() => this.settled(id), PHOTO_SETTLE_MS);
  };

  /** The kept photo's record has been described or has failed. */
  noteVisuals(visuals: readonly VisualEntry[]): void {
    const state = this.view.state;
    if (state.phase !== "aiming" || !state.waitingFor) return;
    const record = visuals.find((entry) => entry.id === state.waitingFor);
    if (record && record.status !== "pending") this.settled(state.waitingFor);
  }

  retake = (): void => {
    if (this.view.state.phase !== "frozen") return;
    this.releaseFrame();
    this.set({ state: { phase: "aiming" }, frozenUrl: null });
  };

  retry = (): void => {
    if (this.view.state.phase !== "failed") return;
    const generation = ++this.generation;
    this.set({ state: { phase: "opening" } });
    void this.startStream(this.view.deviceId, generation);
  };

  pickDevice = (id: string): void => {
    try {
      this.ops.storage()?.setItem(CAMERA_DEVICE_KEY, id);
    } catch {
      // kept for this run only
    }
    this.saved = id;
    this.set({ deviceId: id });
    const phase = this.view.state.phase;
    if (phase !== "aiming" && phase !== "frozen") return;
    const generation = ++this.generation;
    this.stopStream();
    this.releaseFrame();
    this.set({ state: { phase: "closed" }, frozenUrl: null });
    this.set({ state: { phase: "opening" } });
    void this.startStream(id, generation);
  };

  cancel = (reason: CancelReason = "user"): void => {
    if (this.view.state.phase === "closed") return;
    this.generation += 1;
    this.stopStream();
    this.releaseFrame();
    clearTimeout(this.settleTimer);
    this.stopDeviceWatch?.();
    this.stopDeviceWatch = undefined;
    this.set({ state: { phase: "closed" }, frozenUrl: null });
    this.log({ at: "cancelled", reason });
    if (reason === "user" && this.wasVisible === false) {
      this.log({ at: "restore" });
      this.ops.restore(false).catch(() => undefined);
    }
    this.wasVisible = undefined;
  };

  /** The preview element, or null when it goes. */
  setElement = (element: HTMLVideoElement | null): void => {
    this.element = element;
    void this.attach();
  };

  private async startStream(deviceId: string | null, generation: number): Promise<void> {
    const video: MediaTrackConstraints = { width: { ideal: 1920 }, ...(deviceId ? { deviceId: { exact: deviceId } } : {}) };
    let stream: MediaStream;
    try {
      stream = await this.ops.open({ video, audio: false });
    } catch (error) {
      if (generation !== this.generation) return;
      const name = errorName(error);
      if (deviceId && (name === "OverconstrainedError" || name === "NotFoundError")) {
        this.set({ deviceId: null, notice: "defaultCamera" });
        return this.startStream(null, generation);
      }
      const failure = FAILURES[name] ?? "unknown";
      this.set({ state: { phase: "failed", failure } });
      this.log({ at: "failed", failure, name });
      return;
    }
    if (generation !== this.generation) {
      stream.getTracks().forEach((track) => track.stop());
      return;
    }
    this.stream = stream;
    const track = stream.getVideoTracks()[0];
    if (track) {
      const onEnded = () => this.gone();
      track.addEventListener("ended", onEnded);
      this.stopTrackWatch = () => track.removeEventListener("ended", onEnded);
    }
    this.set({ state: { phase: "aiming" } });
    const settings = track?.getSettings?.() ?? {};
    this.log({
      at: "opened",
      deviceId,
      ...(settings.width !== undefined ? { width: settings.width } : {}),
      ...(settings.height !== undefined ? { height: settings.height } : {}),
    });
    void this.attach();
    void this.refreshDevices();
  }

  private async attach(): Promise<void> {
    const element = this.element;
    const stream = this.stream;
    if (!element || !stream || (this.attached?.element === element && this.attached.stream === stream)) return;
    this.attached = { element, stream };
    let timer: ReturnType<typeof setTimeout> | undefined;
    await Promise.race([this.ops.attach(element, stream).catch(() => undefined), new Promise<void>((done) => (timer = setTimeout(done, PLAYBACK_WAIT_MS)))]);
    clearTimeout(timer);
  }

  private async refreshDevices(): Promise<void> {
    let devices: CameraDevice[];
    try {
      devices = await this.ops.listDevices();
    } catch {
      return;
    }
    const inUse = this.view.deviceId;
    this.set({ devices, deviceId: inUse !== null && devices.some((d) => d.deviceId === inUse) ? inUse : null });
  }

  private watchDevices(): void {
    this.stopDeviceWatch ??= this.ops.watchDevices(() => {
      if (this.view.state.phase !== "closed") void this.refreshDevices();
    });
  }

  private gone(): void {
    const phase = this.view.state.phase;
    if (phase !== "aiming" && phase !== "frozen") return;
    this.generation += 1;
    this.stopStream();
    this.releaseFrame();
    this.set({ state: { phase: "failed", failure: "gone" }, frozenUrl: null, deviceId: null });
    this.log({ at: "gone" });
  }

  private settled(id: string): void {
    const state = this.view.state;
    if (state.phase === "aiming" && state.waitingFor === id) {
      clearTimeout(this.settleTimer);
      this.set({ state: { phase: "aiming" } });
    }
  }

  private stopStream(): void {
    this.stopTrackWatch?.();
    this.stopTrackWatch = undefined;
    this.stream?.getTracks().forEach((track) => track.stop());
    this.stream = undefined;
    this.attached = undefined;
  }

  private releaseFrame(): void {
    if (this.frame) this.ops.revokeUrl(this.frame.url);
    this.frame = undefined;
  }

  private set(patch: Partial<CameraView>): void {
    this.view = { ...this.view, ...patch };
    for (const listener of [...this.listeners]) listener();
  }

  private log(data: Record<string, unknown>): void {
    quietTrace(this.trace)("camera", data);
  }
}

/** The web view's camera, canvas and object URLs, and the native window steps. */
export function platformCameraOps(platform: Platform): CameraOps {
  const media = () => {
    const devices = globalThis.navigator?.mediaDevices;
    if (!devices) throw Object.assign(new Error("no media devices"), { name: "NotFoundError" });
    return devices;
  };
  return {
    open: async (constraints) => media().getUserMedia(constraints),
    listDevices: async () =>
      (await media().enumerateDevices()).filter((d) => d.kind === "videoinput").map((d) => ({ deviceId: d.deviceId, label: d.label })),
    attach: async (element, stream) => {
      element.srcObject = stream;
      await element.play();
    },
    grabJpeg: async (element) => {
      const canvas = document.createElement("canvas");
      canvas.width = element.videoWidth;
      canvas.height = element.videoHeight;
      const context = canvas.getContext("2d");
      if (!context) throw new Error("camera: no 2d context");
      context.drawImage(element, 0, 0, canvas.width, canvas.height);
      const blob = await new Promise<Blob | null>((done) => canvas.toBlob(done, "image/jpeg", 0.92));
      if (!blob) throw new Error("camera: encode produced nothing");
      return new Uint8Array(await blob.arrayBuffer());
    },
    watchDevices: (onChange) => {
      const devices = globalThis.navigator?.mediaDevices;
      devices?.addEventListener("devicechange", onChange);
      return () => devices?.removeEventListener("devicechange", onChange);
    },
    present: () => platform.invoke("main_present"),
    restore: (wasVisible) => platform.invoke("main_restore", { wasVisible }),
    objectUrl: (bytes) => URL.createObjectURL(new Blob([bytes as BlobPart], { type: "image/jpeg" })),
    revokeUrl: (url) => URL.revokeObjectURL(url),
    storage: () => globalThis.localStorage,
  };
}
