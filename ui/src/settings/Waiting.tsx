// A sign-in or a connect that waits on a page in the browser: what it waits for and its Cancel, and,
// when no program could open the browser, the page's address: the user opens it by hand, and the
// flow goes on as if the browser had opened it.
import type { ReactNode } from "react";
import { NotOpened } from "../frame/NotOpened";
import { buttonGhost } from "../theme/buttons";
import { useShellText } from "./shellText";

export function Waiting({ children, cancel, cancelText, address }: { children: ReactNode; cancel: () => void; cancelText: string; address?: string | null }) {
  const t = useShellText();
  return (
    <>
      <div className="flex items-center gap-3">
        {children}
        <button type="button" className={buttonGhost} onClick={cancel}>
          {cancelText}
        </button>
      </div>
      <NotOpened target={address} t={t} what="shell.settings.browserNotOpened" />
    </>
  );
}
