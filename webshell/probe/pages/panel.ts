// The probe's helper in window "panel": it answers the main page through the event bus.
import { emitJsonTo, emitTo, invoke, listen } from "../../js/index.js";
import { bigText, mixedPayloads, now } from "./common.js";

const saw: string[] = [];

async function start(): Promise<void> {
  await listen("probe:targeted", () => void saw.push("probe:targeted"));
  await listen("probe:all", () => {
    saw.push("probe:all");
    void emitTo("main", "probe:panel-saw", saw);
  });
  await listen<{ size: number }>("probe:send-big", ({ payload }) => {
    // Sent as JSON text already written, the way big pictures leave the side panel.
    const json = new TextEncoder().encode(JSON.stringify({ sent: now(), text: bigText(payload.size) }));
    void emitJsonTo("main", "probe:big", json);
  });
  await listen("probe:send-mixed", () => {
    // One after the other without waiting: the bridge keeps their order.
    for (const json of mixedPayloads()) void emitJsonTo("main", "probe:mixed", json);
  });
  const inspect = await invoke("inspect", new Uint8Array([1, 2, 3]), { headers: { leg: "you" } });
  const announce = () => void emitTo("main", "probe:panel-ready", { inspect });
  await listen("probe:hello", announce);
  announce();
}

void start();
