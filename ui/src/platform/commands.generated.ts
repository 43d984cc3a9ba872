// Generated from the native command table by zemly-commands-ts; do not edit.
// Regenerate with `make commands`.

// The argument object of each command.
export interface CommandArgs {
  ai_describe_image: { req: Record<string, unknown> | unknown[]; };
  ai_live_audio: Record<string, never>;
  ai_live_start: { req: Record<string, unknown>; };
  ai_live_stop: Record<string, never>;
  ai_status_get: Record<string, never>;
  ai_summarize: { req: Record<string, unknown>; };
  apply_update: { baseUrl: string; token: string; };
  calendar_cancel_connect: { provider: "google"; };
  calendar_connect: { provider: "google"; };
  calendar_disconnect: { provider: "google"; };
  calendar_linked_event: { prefer?: string | null; atStart: boolean; };
  calendar_settings_set: { promptEnabled: boolean; attachAttendees: boolean; };
  calendar_status_get: Record<string, never>;
  check_update: { baseUrl: string; token: string; };
  detect_settings_get: Record<string, never>;
  detect_settings_set: { enabled: boolean; askOtherApps: boolean; };
  detect_unmute: { key: string; };
  hold_draft: Record<string, never>;
  hold_meeting: { folder: string; };
  hotkey_register: Record<string, never>;
  hotkey_unregister: Record<string, never>;
  index_lines: { params: unknown; };
  index_list: { params?: unknown; };
  index_meeting: { params: unknown; };
  index_open_folder: Record<string, never>;
  index_rebuild: Record<string, never>;
  index_scan: Record<string, never>;
  index_search: { params: unknown; };
  index_settings_get: Record<string, never>;
  index_settings_set: { enabled: boolean; };
  index_status: Record<string, never>;
  login_cancel: Record<string, never>;
  login_sign_in: Record<string, never>;
  login_sign_out: Record<string, never>;
  login_status_get: Record<string, never>;
  main_present: Record<string, never>;
  main_restore: { wasVisible: boolean; };
  meeting_cut_off_here: { folder: string; };
  meeting_held_elsewhere: { folder: string; };
  meeting_microphones: Record<string, never>;
  meeting_system_connect: { channel: number; mic?: string | null; };
  meeting_system_disconnect: Record<string, never>;
  panel_hide: Record<string, never>;
  panel_show: Record<string, never>;
  quit_app: Record<string, never>;
  screenshot_take: { origin: "panel" | "main" | "shortcut"; };
  set_busy: { modules: string[]; };
  set_unsaved: { modules: string[]; };
  setup_check: { files: { name: string; text: string }[]; };
  setup_save: { files: { name: string; text: string }[]; };
  storage_sync_folder: { folder: string; };
  storage_sync_status: Record<string, never>;
  storage_sync_sweep: { exclude?: string | null; };
  zemly_account_get: Record<string, never>;
  zemly_connect: Record<string, never>;
  zemly_connect_cancel: Record<string, never>;
  zemly_connect_status_get: Record<string, never>;
  zemly_disconnect: Record<string, never>;
}

// Every command the native side answers.
export type CommandName =
  | "ai_describe_image"
  | "ai_live_audio"
  | "ai_live_start"
  | "ai_live_stop"
  | "ai_status_get"
  | "ai_summarize"
  | "apply_update"
  | "calendar_cancel_connect"
  | "calendar_connect"
  | "calendar_disconnect"
  | "calendar_linked_event"
  | "calendar_settings_set"
  | "calendar_status_get"
  | "check_update"
  | "detect_settings_get"
  | "detect_settings_set"
  | "detect_unmute"
  | "hold_draft"
  | "hold_meeting"
  | "hotkey_register"
  | "hotkey_unregister"
  | "index_lines"
  | "index_list"
  | "index_meeting"
  | "index_open_folder"
  | "index_rebuild"
  | "index_scan"
  | "index_search"
  | "index_settings_get"
  | "index_settings_set"
  | "index_status"
  | "login_cancel"
  | "login_sign_in"
  | "login_sign_out"
  | "login_status_get"
  | "main_present"
  | "main_restore"
  | "meeting_cut_off_here"
  | "meeting_held_elsewhere"
  | "meeting_microphones"
  | "meeting_system_connect"
  | "meeting_system_disconnect"
  | "panel_hide"
  | "panel_show"
  | "quit_app"
  | "screenshot_take"
  | "set_busy"
  | "set_unsaved"
  | "setup_check"
  | "setup_save"
  | "storage_sync_folder"
  | "storage_sync_status"
  | "storage_sync_sweep"
  | "zemly_account_get"
  | "zemly_connect"
  | "zemly_connect_cancel"
  | "zemly_connect_status_get"
  | "zemly_disconnect";
