// Keeping the keyboard's place when a part of a dialog is replaced: a section whose body changes
// under the focus (a setup import that leads on to the sign-in) hands the focus to its new first
// control, rather than letting it fall back to the dialog's first field.
import { useEffect, useRef, type RefObject } from "react";

const CONTROLS = "button:not([disabled]), input:not([disabled]):not([type=hidden]), select:not([disabled]), a[href]";

/** `key` names the section's body; `section` holds it. */
export function useFocusKept(section: RefObject<HTMLElement | null>, key: string): void {
  const inside = useRef(false);
  useEffect(() => {
    const element = section.current;
    if (!element) return;
    const enter = () => void (inside.current = true);
    // A removed element's focus leaves without a next target: that is the case to mend, not a leave.
    const leave = (event: FocusEvent) => {
      if (event.relatedTarget instanceof Node && !element.contains(event.relatedTarget)) inside.current = false;
    };
    element.addEventListener("focusin", enter);
    element.addEventListener("focusout", leave);
    return () => {
      element.removeEventListener("focusin", enter);
      element.removeEventListener("focusout", leave);
    };
  }, [section]);
  useEffect(() => {
    const element = section.current;
    if (!element || !inside.current || element.contains(document.activeElement)) return;
    element.querySelector<HTMLElement>(CONTROLS)?.focus();
  }, [section, key]);
}
