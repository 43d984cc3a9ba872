// Opening a folder or a page with the desktop's programs, and saying so when none could: the place
// is shown for the user to open by hand.
import { useCallback, useState } from "react";
import type { TextFn } from "../text/locale";

/** `open` runs an opening that answers null when it opened, else the place it could not open;
 * `notOpened` is that place until the next opening. */
export function useOpening(): { notOpened: string | null; open: (opening: Promise<string | null>) => void } {
  const [notOpened, setNotOpened] = useState<string | null>(null);
  const open = useCallback((opening: Promise<string | null>) => {
    setNotOpened(null);
    void opening.then(setNotOpened);
  }, []);
  return { notOpened, open };
}

/** `what` is the text's key: what could not be opened and what to do, above the place. */
export function NotOpened({ target, t, what = "shell.notOpened" }: { target: string | null | undefined; t: TextFn; what?: string }) {
  if (!target) return null;
  return (
    <div role="alert" className="flex flex-col gap-1">
      <p className="text-sm text-warning">{t(what)}</p>
      <code className="font-mono text-xs break-all select-all">{target}</code>
    </div>
  );
}
