import { useEffect, useState } from "react";
import { usePlatform } from "../../../platform/context";
import { readinessHintKey } from "./wording";

export interface AiReadiness {
  ready: boolean;
  notReadyHintKey: string;
  account: boolean;
}

const NOT_READY: AiReadiness = { ready: false, notReadyHintKey: readinessHintKey(null), account: false };

/** Whether a meeting can have AI: asked at once, at every "login:status" and every window focus; the latest question wins. */
export function useAiReadiness(): AiReadiness {
  const platform = usePlatform();
  const [readiness, setReadiness] = useState(NOT_READY);
  useEffect(() => {
    let question = 0;
    let gone = false;
    const ask = () => {
      const asked = ++question;
      platform.invoke<"ai_status_get", { ready?: unknown; reason?: unknown; account?: unknown }>("ai_status_get").then(
        (answer) => {
          if (gone || asked !== question) return;
          const reason = typeof answer?.reason === "string" && answer.reason ? answer.reason : null;
          setReadiness({ ready: answer?.ready === true, notReadyHintKey: readinessHintKey(reason), account: answer?.account === true });
        },
        () => !gone && asked === question && setReadiness(NOT_READY),
      );
    };
    const onStatus = (view: { status?: unknown } | null) => {
      if (view?.status !== "signedIn") {
        question += 1; // an answer still on its way is older than this
        setReadiness(NOT_READY);
      }
      ask();
    };
    let unlisten: (() => void) | undefined;
    platform.listen("login:status", onStatus).then(
      (stop) => (gone ? stop() : (unlisten = stop)),
      () => undefined,
    );
    window.addEventListener("focus", ask);
    ask();
    return () => {
      gone = true;
      unlisten?.();
      window.removeEventListener("focus", ask);
    };
  }, [platform]);
  return readiness;
}
