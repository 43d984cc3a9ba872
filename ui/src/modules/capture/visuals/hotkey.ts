// The global screenshot hot-key: held exactly while pictures can be taken, each press a screenshot.
import { useEffect, useRef, useState } from "react";
import type { TraceFn } from "../../../audio/mute";
import { usePlatform } from "../../../platform/context";
import { quietTrace } from "./types";

export type HotkeyAnswer = { state: "unsupported" } | { state: "registered" | "refused"; key: string };

/** `hotkey_register`'s answer read strictly: {state:"unsupported"} or {state, key} and nothing else. */
export function parseHotkeyAnswer(answer: unknown): HotkeyAnswer | undefined {
  if (typeof answer !== "object" || answer === null || Array.isArray(answer)) return undefined;
  const record = answer as Record<string, unknown>;
  const keys = Object.keys(record).sort().join(",");
  if (keys === "state" && record.state === "unsupported") return { state: "unsupported" };
  if (keys === "key,state" && (record.state === "registered" || record.state === "refused") && typeof record.key === "string" && record.key !== "") {
    return { state: record.state, key: record.key };
  }
  return undefined;
}

export interface HotkeyLabels {
  registeredKey: string | null;
  refusedKey: string | null;
}

export function useScreenshotHotkey(enabled: boolean, onPress: () => void, onTrace: TraceFn): HotkeyLabels {
  const platform = usePlatform();
  const [labels, setLabels] = useState<HotkeyLabels>({ registeredKey: null, refusedKey: null });
  const live = useRef({ enabled, onPress, onTrace });
  live.current = { enabled, onPress, onTrace };
  const trace = (data: Record<string, unknown>) => quietTrace(live.current.onTrace)("hotkey", data);

  useEffect(() => {
    let unlisten: (() => void) | undefined;
    let gone = false;
    platform
      .listen("hotkey:screenshot", () => {
        if (live.current.enabled) live.current.onPress();
      })
      .then((stop) => (gone ? stop() : (unlisten = stop)), () => undefined);
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [platform]);

  useEffect(() => {
    if (!enabled) return;
    let withdrawn = false;
    platform.invoke("hotkey_register").then(
      (answer) => {
        if (withdrawn) return;
        const read = parseHotkeyAnswer(answer);
        if (!read) return trace({ at: "malformed" });
        trace({ at: read.state });
        if (read.state === "registered") setLabels({ registeredKey: read.key, refusedKey: null });
        else if (read.state === "refused") setLabels({ registeredKey: null, refusedKey: read.key });
      },
      () => {
        if (!withdrawn) trace({ at: "error" });
      },
    );
    return () => {
      withdrawn = true;
      setLabels({ registeredKey: null, refusedKey: null });
      platform.invoke("hotkey_unregister").catch(() => undefined);
      trace({ at: "unregistered" });
    };
  }, [enabled, platform]);

  return labels;
}
