// @vitest-environment jsdom
import { act, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { expect, test } from "vitest";
import { PlatformProvider } from "../../../platform/context";
import { MemoryPlatform } from "../../../platform/memory";
import { useAiReadiness } from "./useAiReadiness";

test("readiness: asked at once, on focus and sign-in changes; signing out disables at once; only the latest answer counts", async () => {
  const answers: ((value: unknown) => void)[] = [];
  const platform = new MemoryPlatform().handle("ai_status_get", () => new Promise((done) => answers.push(done)));
  const wrapper = ({ children }: { children: ReactNode }) => <PlatformProvider platform={platform}>{children}</PlatformProvider>;
  const { result } = renderHook(() => useAiReadiness(), { wrapper });
  await act(async () => answers[0]({ ready: true, reason: null, account: false }));
  expect(result.current).toEqual({ ready: true, notReadyHintKey: "capture.setup.aiNotReadyTitle", account: false });

  act(() => window.dispatchEvent(new Event("focus")));
  act(() => platform.fire("login:status", { status: "signedOut" }));
  expect(result.current.ready).toBe(false); // before any answer
  await act(async () => answers[1]({ ready: true, reason: null, account: false })); // overtaken
  expect(result.current.ready).toBe(false);
  await act(async () => answers[2]({ ready: false, reason: "Sign in in Settings to use AI", account: false }));
  expect(result.current).toEqual({ ready: false, notReadyHintKey: "capture.setup.aiSignInTitle", account: false });
});
