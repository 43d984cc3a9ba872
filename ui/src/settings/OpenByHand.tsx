// The page a sign-in or a connect waits on, when no program could open the browser: the user opens
// it by hand, and the flow goes on as if the browser had opened it.
import { useShellText } from "./shellText";

export function OpenByHand({ address }: { address: string }) {
  const t = useShellText();
  return (
    <div role="alert" className="flex flex-col gap-1">
      <p className="text-sm text-warning">{t("shell.settings.browserNotOpened")}</p>
      <code className="font-mono text-xs break-all select-all">{address}</code>
    </div>
  );
}
