// The gateway address and token, kept in the web view's local storage.
import { useCallback, useMemo, useState } from "react";
import type { GatewaySettings } from "./types";

export const SERVER_URL_KEY = "zemly-capture.serverUrl";
export const TOKEN_KEY = "zemly-capture.token";

function read(key: string): string {
  try {
    return localStorage.getItem(key) ?? "";
  } catch {
    return "";
  }
}

function store(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch (error) {
    console.error("[shell] the setting could not be stored:", key, error);
  }
}

/** Read once when the shell starts; each setter stores the text as given and updates the value at once. */
export function useGatewaySettings(): GatewaySettings {
  const [serverUrl, setServer] = useState(() => read(SERVER_URL_KEY));
  const [token, setTok] = useState(() => read(TOKEN_KEY));
  const setServerUrl = useCallback((text: string) => {
    store(SERVER_URL_KEY, text);
    setServer(text);
  }, []);
  const setToken = useCallback((text: string) => {
    store(TOKEN_KEY, text);
    setTok(text);
  }, []);
  return useMemo(() => ({ serverUrl, token, setServerUrl, setToken }), [serverUrl, token, setServerUrl, setToken]);
}
