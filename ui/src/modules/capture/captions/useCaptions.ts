import { useEffect, useState } from "react";
import { applyCaption, initialCaptionModel, type CaptionModel, type CaptionState } from "./state";
import type { CaptionStream } from "./source";

/**
 * The meeting's CaptionState. Starts afresh when the event id or the reset key changes and while
 * disabled; a re-subscription keeps the state, and finals the bus replays are not taken twice.
 */
export function useCaptions(source: CaptionStream, enabled: boolean, resetKey: number, eventId: string | null, keepTranslations: boolean): CaptionState {
  const [model, setModel] = useState<CaptionModel>(initialCaptionModel);
  const [meeting, setMeeting] = useState({ eventId, resetKey });
  if (meeting.eventId !== eventId || meeting.resetKey !== resetKey) {
    setMeeting({ eventId, resetKey });
    setModel(initialCaptionModel());
  }
  useEffect(() => {
    if (!enabled) {
      setModel(initialCaptionModel());
      return;
    }
    return source.subscribe(({ data }) => setModel((current) => applyCaption(current, data, keepTranslations, Date.now())));
  }, [source, enabled, keepTranslations, eventId, resetKey]);
  return model.state;
}
