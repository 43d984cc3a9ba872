// The microphones to choose from for the next meeting: the sound server's, as they come and go (asked
// again every few seconds while no meeting runs), and the one chosen, by the source name the capture
// helper records; "" is the system's default microphone at Start. A chosen microphone that goes stays
// chosen, marked gone: the helper records the default then, and the meeting says so.
import { useEffect, useState } from "react";
import type { Platform } from "../../../platform/platform";

export interface Microphone {
  name: string;
  description: string;
  /** Chosen, and no longer there. */
  gone?: boolean;
}

export const MICROPHONES_EVERY_MS = 3_000;

/** The native list's answer; anything else is no list. */
export function parseMicrophones(value: unknown): Microphone[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((entry) => {
    const { name, description } = (entry ?? {}) as Record<string, unknown>;
    return typeof name === "string" && name !== "" ? [{ name, description: typeof description === "string" && description !== "" ? description : name }] : [];
  });
}

/** The list as shown: the server's, and the chosen one where it went. */
export function withChoice(listed: Microphone[], chosen: Microphone | undefined): Microphone[] {
  if (!chosen || listed.some((microphone) => microphone.name === chosen.name)) return listed;
  return [...listed, { ...chosen, gone: true }];
}

export interface Microphones {
  devices: Microphone[];
  /** The chosen microphone's source name; "" for the system's default. */
  deviceId: string;
  setDeviceId(name: string): void;
}

export function useMicrophones(platform: Platform, active: boolean): Microphones {
  const [listed, setListed] = useState<Microphone[]>([]);
  const [chosen, setChosen] = useState<Microphone>();
  useEffect(() => {
    if (!active) return;
    let gone = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const ask = async () => {
      const answer = await platform.invoke("meeting_microphones").catch(() => []);
      if (gone) return;
      setListed(parseMicrophones(answer));
      timer = setTimeout(() => void ask(), MICROPHONES_EVERY_MS);
    };
    void ask();
    return () => {
      gone = true;
      clearTimeout(timer);
    };
  }, [platform, active]);
  const devices = withChoice(listed, chosen);
  const setDeviceId = (name: string) => setChosen(devices.find((microphone) => microphone.name === name && name !== ""));
  return { devices, deviceId: chosen?.name ?? "", setDeviceId };
}
