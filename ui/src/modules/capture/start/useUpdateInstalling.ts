import { useSyncExternalStore } from "react";
import { useShell } from "../../../frame/services";

const NO_UPDATE = { installing: () => false, subscribe: () => () => undefined };

/**
 * Whether an update is being installed: the application then starts again into its new version, which
 * would cut a meeting off, so none may start meanwhile.
 */
export function useUpdateInstalling(): boolean {
  const { installing, subscribe } = useShell().update ?? NO_UPDATE;
  return useSyncExternalStore(subscribe, installing);
}
