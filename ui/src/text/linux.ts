// Texts of the English table that would send a Linux user to places that do not exist here (the
// Keychain, Terminal, System Settings, the Dock, the Applications folder, the Command key, a phone's
// continuity camera, the Windows screenshot tool). They replace the table's text for the same key. The keyring entry is the one the native keychain layer writes: Secret
// Service attributes "service" and "account".
export const LINUX_OVERRIDES: Partial<Record<string, string>> = {
  "shell.quit.failed": "Zemly could not quit. Try Ctrl+Q again, or Quit Zemly in the Zemly menu.",
  "shell.settings.zemlyRemoveRefused":
    "Zemly could not remove its key from the keyring. An earlier Zemly build probably saved it. Open a terminal, run this line, then press Disconnect again:",
  "shell.settings.zemlyRemoveOther": "Zemly could not remove its key from the keyring. Open a terminal, run this line, then press Disconnect again:",
  "shell.settings.zemlyRemoveCommand": "secret-tool clear service {service} account zemly-account",
  "shell.update.notWritable": "Zemly cannot replace its program files. Make its folder writable for your user first",
  "meetings.state.refused": "Zemly cannot read your meetings folder. Check that your user may open it, then try again.",
  // Settings opens with Ctrl+, and pictures paste with Ctrl+V here.
  "capture.setup.settings": "Settings Ctrl+,",
  "capture.setup.aiNotReadyTitle": "Sign in in Settings (Ctrl+,) to use AI, and add the project",
  "capture.setup.aiSignInTitle": "Sign in in Settings (Ctrl+,) to use AI",
  "capture.setup.aiProjectTitle": "Import the setup files in Settings (Ctrl+,) → Account to use AI",
  "capture.visual.pasteHint": "or paste (Ctrl+V)",
  // The desktop grants the microphone, the camera and the screen; there is no per-app switch to find.
  "capture.start.micMac":
    "Zemly cannot use the microphone. Check that it is connected and chosen as an input in your sound settings, and that no other program holds it, then press Start.",
  "capture.visual.screenshotDenied":
    "The desktop refused Zemly a picture of the screen. Allow screen capture in your desktop's privacy settings, or use an X11 session, then try again.",
  "capture.visual.screenshotSettings": "Open privacy settings",
  "capture.visual.screenshotUnavailable": "Screenshots are not available on this computer. Zemly takes them on an X11 desktop with the scrot program installed.",
  "capture.camera.denied": "camera access is off — allow it in your desktop's privacy settings",
  "capture.camera.continuity": "A camera plugged in while this dialog is open joins the list by itself",
  "capture.camera.gone": "the camera went away — is it still plugged in?",
};
