import { StrictMode, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import { paintGrain } from "./theme/grain";
import "./theme/theme.css";

// Every page of the application (main window, side panel, meeting-detected card) starts here.
export function mount(page: ReactNode) {
  const root = document.getElementById("root");
  if (!root) throw new Error("the page has no #root element");
  void paintGrain();
  createRoot(root).render(<StrictMode>{page}</StrictMode>);
}
