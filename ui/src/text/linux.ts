// Texts of the English table that would send a Linux user to places that do not exist here (the
// Keychain, Terminal, System Settings, the Dock, the Applications folder). They replace the table's
// text for the same key. The keyring entry is the one the native keychain layer writes: Secret
// Service attributes "service" and "account".
export const LINUX_OVERRIDES: Partial<Record<string, string>> = {
  "shell.quit.failed": "Zemly could not quit. Try Ctrl+Q again.",
  "shell.settings.zemlyRemoveRefused":
    "Zemly could not remove its key from the keyring. An earlier Zemly build probably saved it. Open a terminal, run this line, then press Disconnect again:",
  "shell.settings.zemlyRemoveOther": "Zemly could not remove its key from the keyring. Open a terminal, run this line, then press Disconnect again:",
  "shell.settings.zemlyRemoveCommand": "secret-tool clear service {service} account zemly-account",
  "shell.update.notWritable": "Zemly cannot replace its program files. Make its folder writable for your user first",
  "meetings.state.refused": "Zemly cannot read your meetings folder. Check that your user may open it, then try again.",
};
