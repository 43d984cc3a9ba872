import { errorText } from "./errorText";
import type { Diagnostic, DiagnosticHandler } from "./types";

export interface Diagnostics {
  /** Settles once every handler's result has settled. */
  report(diagnostic: Diagnostic): Promise<void>;
  onDiagnostic(handler: DiagnosticHandler): () => void;
}

export function createDiagnostics(): Diagnostics {
  const handlers = new Set<DiagnosticHandler>();
  return {
    async report(diagnostic) {
      if (diagnostic.type.endsWith("_failed")) {
        // As text: the web view's console line writes an object as "[object Object]".
        console.error("[shell]", diagnostic.type, errorText(diagnostic.data ?? {}));
      }
      const results = [...handlers].map((handler) => {
        try {
          return Promise.resolve(handler(diagnostic));
        } catch (error) {
          console.error("[shell] diagnostic handler threw", error);
          return Promise.resolve();
        }
      });
      await Promise.allSettled(results);
    },
    onDiagnostic(handler) {
      const entry: DiagnosticHandler = (diagnostic) => handler(diagnostic);
      handlers.add(entry);
      return () => void handlers.delete(entry);
    },
  };
}
