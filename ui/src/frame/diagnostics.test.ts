import { afterEach, expect, test, vi } from "vitest";
import { createDiagnostics } from "./diagnostics";

afterEach(() => vi.restoreAllMocks());

// The web view writes each console argument as its text, so an object argument reads "[object Object]".
test.each([
  ["check_update_failed", { error: "the feed could not be reached" }],
  ["login_failed", { command: "zemly_connect", error: "The key could not be saved on this computer" }],
])("a failure's reason is logged as text: %s", async (type, data) => {
  const logged = vi.spyOn(console, "error").mockImplementation(() => {});
  await createDiagnostics().report({ type, data });
  expect(logged).toHaveBeenCalledOnce();
  const line = logged.mock.calls[0].map(String).join(" ");
  expect(line).toBe(`[shell] ${type} ${JSON.stringify(data)}`);
});
