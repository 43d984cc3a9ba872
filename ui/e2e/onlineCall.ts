// Starting a meeting from Home the way a user does, in the Chromium suite's pages.
import type { Page } from "playwright-core";
import { expect } from "vitest";

/** From Home: a meeting titled `title` (with `notes` when given), set up as an online call where they speak English, then started. */
export async function startOnlineCall(page: Page, title: string, notes?: string): Promise<void> {
  await page.getByRole("button", { name: "Start meeting" }).click();
  await page.getByLabel("Meeting title").fill(title);
  if (notes !== undefined) await page.getByLabel("Notes").fill(notes);
  // The setup: an online call, their language, then the setup's own Start.
  await page.getByRole("button", { name: "Start meeting" }).click();
  const setup = page.getByRole("dialog", { name: "Meeting setup" });
  await setup.getByRole("button", { name: "Online call" }).click();
  await page.getByRole("group", { name: "They speak" }).getByRole("button", { name: "EN" }).click();
  await expect.poll(() => setup.getByRole("button", { name: "Start meeting" }).isEnabled()).toBe(true);
  await setup.getByRole("button", { name: "Start meeting" }).click();
}
