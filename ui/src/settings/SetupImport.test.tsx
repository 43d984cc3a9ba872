// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, expect, test, vi } from "vitest";
import type { Preview } from "./loginModel";
import { SetupImport } from "./SetupImport";

afterEach(cleanup);

const preview: Preview = { destination: { vendor: "zemly", host: "live.acme.example" }, site: null };
const locked = "The key could not be saved on this computer (keychain: the keyring is locked)";

test("a save that waits for the keyring can be cancelled, and its reason is shown", async () => {
  let fail: (error: string) => void = () => {};
  const cancel = vi.fn(() => fail(locked));
  render(<SetupImport variant="button" check={async () => preview} save={() => new Promise((_, reject) => (fail = reject))} cancel={cancel} />);
  const file = new File(['{"vendor":"zemly","zemly":{"server":"https://live.acme.example","key":"zemly_ak_1"}}'], "ai.json");
  await act(async () => void fireEvent.change(screen.getByTestId("setup-files"), { target: { files: [file] } }));
  fireEvent.click(screen.getByRole("button", { name: "Continue" }));
  expect(screen.getByRole("status").textContent).toBe("Saving the setup files…");
  await act(async () => void fireEvent.click(screen.getByRole("button", { name: "Cancel" })));
  expect(cancel).toHaveBeenCalledOnce();
  expect(screen.getByRole("alert").textContent).toBe(locked);
  expect(screen.queryByRole("status")).toBeNull();
});
