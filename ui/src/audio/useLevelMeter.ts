import { useEffect, useRef, type RefObject } from "react";
import type { CaptureNode } from "./recorder";

/**
 * The latest peak that a side's node reports on its own port (0 without a node); the node is asked to
 * report while this listens, and to stop after.
 */
export function useLevelMeter(node: CaptureNode | null): RefObject<number> {
  const level = useRef(0);
  useEffect(() => {
    if (!node) return;
    const onMessage = (event: MessageEvent) => {
      const data = event.data as { type?: unknown; peak?: unknown } | null;
      if (data && data.type === "meter" && typeof data.peak === "number") level.current = data.peak;
    };
    node.port.addEventListener("message", onMessage);
    node.port.start();
    // The node posts its readings only while someone reads them.
    node.port.postMessage({ type: "meter", on: true });
    return () => {
      node.port.postMessage({ type: "meter", on: false });
      node.port.removeEventListener("message", onMessage);
      level.current = 0;
    };
  }, [node]);
  return level;
}
