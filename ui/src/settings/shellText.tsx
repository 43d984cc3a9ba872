// The shell's text function for the settings dialog and the sidebar's entries, which belong to no
// module.
import { createContext, useContext } from "react";
import { makeT, type TextFn } from "../text/locale";

const ShellText = createContext<TextFn>(makeT("en"));

export const ShellTextProvider = ShellText.Provider;

export function useShellText(): TextFn {
  return useContext(ShellText);
}
