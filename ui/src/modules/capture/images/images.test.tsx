// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, expect, test, vi } from "vitest";
import { renderInShell } from "../screens.testing";
import type { CameraState } from "../visuals/camera";
import type { VisualEntry } from "../visuals/types";
import { AllImagesDialog } from "./AllImagesDialog";
import { cameraKey, type KeyLike } from "./cameraKeys";
import { ImagesStrip, type ImagesStripProps } from "./ImagesStrip";

afterEach(cleanup);

const png = (name = "a.png") => new File([new Uint8Array([137, 80, 78, 71])], name, { type: "image/png" });
const settle = () => act(async () => await new Promise((done) => setTimeout(done, 0)));

function strip(overrides: Partial<ImagesStripProps> = {}) {
  const onImage = vi.fn(async () => "id-1" as string | false);
  const props: ImagesStripProps = {
    entries: [],
    total: 0,
    enabled: true,
    onImage,
    onCamera: vi.fn(),
    onScreenshot: vi.fn(),
    screenshotNotice: null,
    onScreenSettings: vi.fn(),
    onAll: vi.fn(),
    shortcutRefused: null,
    shortcutKey: null,
    ...overrides,
  };
  renderInShell(<ImagesStrip {...props} />);
  return props;
}

function paste(files: File[], text?: string): boolean {
  const event = new Event("paste", { bubbles: true, cancelable: true }) as ClipboardEvent;
  Object.defineProperty(event, "clipboardData", { value: { files, getData: () => text ?? "" } });
  return window.dispatchEvent(event);
}

test("pasting: the first PNG or JPEG file wins, other images are unsupported, text is left alone; a success clears the notice", async () => {
  const props = strip();
  expect(paste([], "plain text")).toBe(true);
  expect(paste([new File(["GIF8"], "x.gif", { type: "image/gif" })])).toBe(false);
  await settle();
  expect(screen.getByText("not a supported image — PNG or JPEG only")).toBeTruthy();
  expect(paste([new File(["x"], "x.gif", { type: "image/gif" }), png("b.png"), new File(["j"], "c.jpg", { type: "image/jpeg" })])).toBe(false);
  await settle();
  expect(props.onImage).toHaveBeenCalledTimes(1);
  expect(props.onImage).toHaveBeenCalledWith(new Uint8Array([137, 80, 78, 71]), "image/png", "paste");
  expect(screen.queryByText("not a supported image — PNG or JPEG only")).toBeNull();
});

test("adding a file: refused after the meeting ended shows its notice; the same file can be picked twice", async () => {
  const props = strip({ onImage: vi.fn(async () => false as const) });
  const picker = screen.getByTestId("image-picker") as HTMLInputElement;
  for (let k = 0; k < 2; k++) {
    fireEvent.change(picker, { target: { files: [png()] } });
    await settle();
    expect(picker.value).toBe("");
  }
  expect(props.onImage).toHaveBeenCalledTimes(2);
  expect(props.onImage).toHaveBeenCalledWith(expect.any(Uint8Array), "image/png", "file");
  expect(screen.getByText("not added — the meeting is no longer running")).toBeTruthy();
});

test("disabled: the buttons are off and a paste is not examined", async () => {
  const props = strip({ enabled: false });
  expect(screen.getAllByRole("button").every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
  expect(paste([png()])).toBe(true);
  await settle();
  expect(props.onImage).not.toHaveBeenCalled();
});

const entry = (n: number, patch: Partial<VisualEntry> = {}): VisualEntry => ({ id: `v${n}`, file: `photo_0${n}.png`, takenAt: new Date(2026, 2, 5, 9, n), source: "camera", status: "pending", ...patch });

test("the strip lists its entries with their texts, and a link to all of them beyond three", () => {
  const entries = [
    entry(2, { kind: "screenshot", status: "described", text: "Slide 4\nRevenue" }),
    entry(3, { status: "failed", failure: "unavailable" }),
    entry(4, { kind: "screenshot" }),
  ];
  const props = strip({ entries, total: 4 });
  expect(screen.getAllByRole("listitem").map((li) => li.textContent)).toEqual([
    "09:02photo_02.pngSlide 4",
    "09:03photo_03.pngno description — not available",
    "09:04photo_04.pngreading…",
  ]);
  fireEvent.click(screen.getByRole("button", { name: "All 4 images" }));
  expect(props.onAll).toHaveBeenCalled();
  cleanup();
  strip({ entries, total: 3 });
  expect(screen.queryByRole("button", { name: /All \d images/ })).toBeNull();
});

test("the All images dialog reads each picture on each opening and releases its addresses on closing", async () => {
  const created: string[] = [];
  const revoked: string[] = [];
  URL.createObjectURL = vi.fn(() => {
    created.push(`blob:${created.length}`);
    return created.at(-1)!;
  });
  URL.revokeObjectURL = vi.fn((url: string) => void revoked.push(url));
  const readImage = vi.fn(async (file: string) => (file === "photo_03.png" ? null : new Uint8Array([1])));
  const entries = [entry(2, { status: "described", text: "A whiteboard" }), entry(3)];
  const view = renderInShell(<AllImagesDialog open entries={entries} readImage={readImage} onClose={vi.fn()} />);
  await settle();
  expect(screen.getByRole("img").getAttribute("src")).toBe("blob:0");
  expect(screen.getByText("The picture could not be read.")).toBeTruthy();
  view.rerender(<AllImagesDialog open={false} entries={entries} readImage={readImage} onClose={vi.fn()} />);
  expect(revoked).toEqual(["blob:0"]);
  view.rerender(<AllImagesDialog open entries={entries} readImage={readImage} onClose={vi.fn()} />);
  await settle();
  expect(readImage.mock.calls.map(([file]) => file)).toEqual(["photo_02.png", "photo_03.png", "photo_02.png", "photo_03.png"]);
});

const key = (key: string, patch: Partial<KeyLike> = {}): KeyLike => ({ key, repeat: false, metaKey: false, ctrlKey: false, altKey: false, target: document.body, ...patch });
const aiming: CameraState = { phase: "aiming" };
const frozen: CameraState = { phase: "frozen" };

test.each([
  ["Escape closes, always", "keydown", key("Escape", { target: document.createElement("select") }), aiming, "cancel", false],
  ["Space takes a picture", "keydown", key(" "), aiming, "shutter", true],
  ["Space keeps a frozen frame", "keydown", key(" "), frozen, "keep", true],
  ["held Space takes one picture only", "keydown", key(" ", { repeat: true }), aiming, undefined, true],
  ["Space while waiting for a description", "keydown", key(" "), { phase: "aiming", waitingFor: "v1" }, undefined, true],
  ["Space in the camera select", "keydown", key(" ", { target: document.createElement("select") }), aiming, undefined, false],
  ["Space in a text field", "keydown", key(" ", { target: document.createElement("textarea") }), aiming, undefined, false],
  ["Ctrl+Space (Command here)", "keydown", key(" ", { ctrlKey: true }), aiming, undefined, false],
  ["Meta+R", "keydown", key("r", { metaKey: true }), frozen, undefined, false],
  ["Alt+Space", "keydown", key(" ", { altKey: true }), aiming, undefined, false],
  ["R retakes", "keydown", key("R"), frozen, "retake", false],
  ["held R", "keydown", key("r", { repeat: true }), frozen, undefined, false],
  ["R while aiming", "keydown", key("r"), aiming, undefined, false],
  ["releasing Space never clicks a focused button", "keyup", key(" "), aiming, undefined, true],
] as const)("camera keys: %s", (_name, type, event, state, action, prevent) => {
  expect(cameraKey(type, event, state)).toEqual(action ? { action, prevent } : { prevent });
});
