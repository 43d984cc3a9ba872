#include "gtk/windows.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/navigation.h"
#include "gtk/automation.h"
#include "gtk/core.h"
#include "gtk/scheme.h"

namespace webshell::gtk {

namespace {

struct SlotRef {
  detail::Core* core;
  std::string label;
  detail::WindowSlot* get() const { return core->slot(label); }
};

// Signal and source data that finds its window by label: freed with the connection or the source.
gpointer new_slot_ref(detail::Core& core, const std::string& label) {
  return std::make_unique<SlotRef>(SlotRef{&core, label}).release();
}
void free_slot_ref(gpointer data) { std::unique_ptr<SlotRef>(static_cast<SlotRef*>(data)); }
void free_closure_slot_ref(gpointer data, GClosure*) { free_slot_ref(data); }

void open_externally(const char* uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
    g_printerr("webshell: could not open a link with the system: %s\n", error->message);
    g_error_free(error);
  }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    return FALSE;
  }
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const detail::WindowSlot* slot = static_cast<SlotRef*>(data)->get();
  switch (bridge::decide_navigation(uri, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
                                    webkit_navigation_action_is_user_gesture(action), slot && slot->opens_links)) {
    case bridge::Navigation::Load:
      webkit_policy_decision_use(decision);
      return TRUE;
    case bridge::Navigation::Opener:
      open_externally(uri);
      break;
    case bridge::Navigation::Drop:
      break;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  const char* uri = webkit_web_view_get_uri(view);
  bool media = WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) || WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request);
  if (media && uri && bridge::is_own_origin(uri)) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

// The window's page is no longer the one it was: the old one's mailbox and channels are gone with it.
void page_changed(detail::Core& core, detail::WindowSlot& slot) {
  slot.page = core.next_page();
  if (slot.poll) {
    Scheme::answer_poll(std::move(slot.poll), {});
  }
  core.bus.page_changed(slot.label, slot.page);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) {
    return;
  }
  auto& core = *static_cast<detail::Core*>(data);
  if (detail::WindowSlot* slot = core.slot_of(view)) {
    slot->up = true;
    slot->loads.committed(bridge::PageLoads::Clock::now());
    page_changed(core, *slot);
    core.window_event(*slot, WindowEvent::Kind::PageLoaded);
  }
}

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "it crashed or was killed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "it used more memory than allowed";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "it was ended";
  }
  return "for an unknown reason";
}

gboolean on_load_again(gpointer data) {
  const auto* ref = static_cast<SlotRef*>(data);
  if (ref->core->engine_lost()) return G_SOURCE_REMOVE;
  if (detail::WindowSlot* slot = ref->get()) {
    slot->load_again.ran();
    webkit_web_view_reload(slot->view);
  }
  return G_SOURCE_REMOVE;
}

void on_stopped_answer(GtkDialog* dialog, gint response, gpointer data) {
  const auto* ref = static_cast<SlotRef*>(data);
  detail::WindowSlot* slot = ref->get();
  if (slot && response == GTK_RESPONSE_ACCEPT && !ref->core->engine_lost()) {
    slot->loads.start_over();
    webkit_web_view_reload(slot->view);
  }
  detail::Core* core = ref->core;
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (response == GTK_RESPONSE_CLOSE) core->exit(0);
}

// A message over the window, which may show nothing; its title is also the dialog window's.
GtkWidget* message_over(const detail::WindowSlot& slot, const std::string& title, const std::string& text) {
  GtkWidget* dialog = gtk_message_dialog_new(slot.window, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_NONE, "%s", title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  return dialog;
}

// The page has ended again and again while it loaded: the shell stops loading it and says so over
// its window, which shows nothing, offering to try again or to quit.
void tell_stopped(detail::Core& core, const detail::WindowSlot& slot) {
  const std::string& name = core.context.info.name;
  GtkWidget* dialog = message_over(slot, name + " cannot show this window",
                                   "Its page stopped " + std::to_string(slot.loads.ends()) +
                                       " times in a row while it was loading. What was already on the disk is kept; " +
                                       name + " lists what each meeting kept once the page loads.");
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Quit", GTK_RESPONSE_CLOSE, "Try again", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_stopped_answer), new_slot_ref(core, slot.label),
                        free_closure_slot_ref, GConnectFlags{});
  gtk_widget_show(dialog);
}

// The page's web process is gone and the window shows nothing: the page can no longer end what it
// started (a capture, a live connection), so the window's hooks end it, and the page is loaded again in
// a new web process after a pause that grows while the loads keep ending; after a few the shell stops.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& core = *static_cast<detail::Core*>(data);
  detail::WindowSlot* slot = core.slot_of(view);
  if (!slot) return;
  slot->up = false;
  const std::string label = slot->label;
  if (core.engine_lost()) {
    // No page is loaded again while the web engine is stuck in a failed start: what held work
    // here is gone, and the application starts again once nothing else does.
    std::fprintf(stderr, "webshell: the page of the window \"%s\" ended (%s)\n", label.c_str(), termination_text(reason));
    page_changed(core, *slot);
    core.window_event(*slot, WindowEvent::Kind::PageEnded);
    return;
  }
  const auto pause = slot->loads.ended(bridge::PageLoads::Clock::now());
  if (pause) {
    std::fprintf(stderr, "webshell: the page of the window \"%s\" ended (%s); loading it again in %lld ms\n",
                 label.c_str(), termination_text(reason), static_cast<long long>(pause->count()));
  } else {
    std::fprintf(stderr,
                 "webshell: the page of the window \"%s\" ended (%s), %d times in a row; it is not loaded again\n",
                 label.c_str(), termination_text(reason), slot->loads.ends());
  }
  page_changed(core, *slot);
  core.window_event(*slot, WindowEvent::Kind::PageEnded);
  // The hooks may have closed the window.
  slot = core.slot(label);
  if (!slot) return;
  if (pause) {
    slot->load_again.reset(g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(pause->count()), &on_load_again,
                                              new_slot_ref(core, label), free_slot_ref));
  } else {
    tell_stopped(core, *slot);
  }
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* ref = static_cast<SlotRef*>(data);
  detail::WindowSlot* slot = ref->get();
  if (!slot) return FALSE;
  bool prevent = false;
  ref->core->window_event(*slot, WindowEvent::Kind::CloseRequested, &prevent);
  return prevent ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* ref = static_cast<SlotRef*>(data);
  if (detail::WindowSlot* slot = ref->get()) {
    ref->core->forget_window(*slot);
  }
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* ref = static_cast<SlotRef*>(data);
  detail::WindowSlot* slot = ref->get();
  if (slot && (event->x != slot->x || event->y != slot->y)) {
    slot->x = event->x;
    slot->y = event->y;
    ref->core->window_event(*slot, WindowEvent::Kind::Moved);
  }
  return FALSE;
}

void on_scale(GObject* widget, GParamSpec*, gpointer data) {
  auto* ref = static_cast<SlotRef*>(data);
  detail::WindowSlot* slot = ref->get();
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(widget));
  if (slot && scale != slot->scale) {
    slot->scale = scale;
    ref->core->window_event(*slot, WindowEvent::Kind::ScaleFactorChanged);
  }
}

// A large event from the view's page (the page's bridge sends small ones through the scheme).
gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  auto* ref = static_cast<SlotRef*>(data);
  return Scheme::emit_message(*ref->core, ref->get(), message) ? TRUE : FALSE;
}

WebKitWebView* new_web_view(WebKitWebContext* context) {
  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_enable_media_stream(settings.get(), TRUE);
  webkit_settings_set_enable_webaudio(settings.get(), TRUE);
  webkit_settings_set_media_playback_requires_user_gesture(settings.get(), FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  // The pages are flat documents, drawn without GPU compositing: a change then repaints only the
  // part of the page it touched. Composited, every change (a level bar's width, about 30 times a
  // second during a meeting) had the whole window composited again, which where GL is rendered in
  // software (virtual machines, remote desktops) took about half a core.
  webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
#if ZEMLY_TEST_BUILD
  // Test pages report through the console as well as through commands.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), TRUE);
#endif
  // Realtime audio contexts stay suspended unless autoplay is allowed.
  GObjectPtr<WebKitWebsitePolicies> policies(
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
  return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings.get(),
                                      "website-policies", policies.get(), "is-controlled-by-automation",
                                      automation_enabled(), nullptr));
}

}  // namespace

void tell_started_again(detail::Core& core, const std::string& label) {
  const detail::WindowSlot* slot = core.slot(label);
  if (!slot) return;
  const std::string& name = core.context.info.name;
  GtkWidget* dialog =
      message_over(*slot, name + " started again",
                   "A page's web process stopped while it was starting, and the web engine ended " + name +
                       " with it. What was already on the disk is kept; " + name +
                       " lists what each meeting kept on its home page.");
  gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_OK);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* shown, gint, gpointer) { gtk_widget_destroy(GTK_WIDGET(shown)); }), nullptr);
  gtk_widget_show(dialog);
}

void tell_going_on(detail::Core& core, const std::string& label) {
  const detail::WindowSlot* slot = core.slot(label);
  if (!slot) return;
  const std::string& name = core.context.info.name;
  GtkWidget* dialog = message_over(
      *slot, name + " goes on without a window",
      "A page's web process stopped while it was starting, and the web engine cannot show its window again. What "
      "runs goes on here; " + name + " starts again once nothing runs and everything is on the disk, and the window "
      "comes back then.");
  gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_OK);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* shown, gint, gpointer) { gtk_widget_destroy(GTK_WIDGET(shown)); }), nullptr);
  gtk_widget_show(dialog);
}

void tell_not_started_again(detail::Core& core, const std::string& label, const std::string& why,
                            std::function<void()> read) {
  const detail::WindowSlot* slot = core.slot(label);
  if (!slot) return read();
  const std::string& name = core.context.info.name;
  GtkWidget* dialog = message_over(*slot, name + " has stopped",
                                   "A page's web process stopped while it was starting, and the web engine ended " +
                                       name + " with it. " + why + " What was already on the disk is kept; start " +
                                       name + " again to see what each meeting kept.");
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Quit", GTK_RESPONSE_CLOSE);
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkDialog*, gint, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }),
      std::make_unique<std::function<void()>>(std::move(read)).release(),
      +[](gpointer data, GClosure*) { std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(data)); },
      GConnectFlags{});
  gtk_window_present(GTK_WINDOW(dialog));
}

common::Result<void> create_window(detail::Core& core, const WindowConfig& config) {
  if (config.label.empty()) {
    return common::err("a window needs a label");
  }
  if (core.slot(config.label)) {
    return common::err("a window labelled \"" + config.label + "\" exists already");
  }
  auto slot = std::make_unique<detail::WindowSlot>();
  slot->label = config.label;
  slot->opens_links = config.opens_links;
  slot->window = GTK_WINDOW(gtk_application_window_new(core.gtk_app));
  slot->view = new_web_view(core.web_context.get());

  GtkWindow* window = slot->window;
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  if (config.min_width || config.min_height) {
    GdkGeometry geometry{};
    geometry.min_width = config.min_width.value_or(0);
    geometry.min_height = config.min_height.value_or(0);
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(window, config.resizable);
  if (!config.resizable) {
    // GTK sizes a window that cannot be resized by what its content asks for and ignores its default
    // size; a web view asks for nothing, so the window itself asks for its size.
    gtk_widget_set_size_request(GTK_WIDGET(window), config.width, config.height);
  }
  gtk_window_set_deletable(window, config.closable);
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_keep_above(window, config.always_on_top);
  gtk_window_set_focus_on_map(window, config.focus);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(slot->view));
  // The page is the window's only content: keys go to it as soon as the window is active, not
  // only after a first click or Tab.
  gtk_window_set_focus(window, GTK_WIDGET(slot->view));
  slot->scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));

  // The signal data lives as long as the window: it is freed with the last signal connection.
  auto connect = [&](gpointer instance, const char* signal, GCallback callback) {
    g_signal_connect_data(instance, signal, callback, new_slot_ref(core, config.label), free_closure_slot_ref,
                          GConnectFlags{});
  };
  connect(window, "delete-event", G_CALLBACK(on_delete));
  connect(window, "destroy", G_CALLBACK(on_destroy));
  connect(window, "configure-event", G_CALLBACK(on_configure));
  connect(window, "notify::scale-factor", G_CALLBACK(on_scale));
  connect(slot->view, "decide-policy", G_CALLBACK(on_decide_policy));
  connect(slot->view, "user-message-received", G_CALLBACK(on_user_message));
  g_signal_connect(slot->view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(slot->view, "permission-request", G_CALLBACK(on_permission), nullptr);
  g_signal_connect(slot->view, "load-changed", G_CALLBACK(on_load_changed), &core);
  g_signal_connect(slot->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &core);

  WebKitWebView* view = slot->view;
  core.windows.emplace(config.label, std::move(slot));
  webkit_web_view_load_uri(view, (std::string(bridge::kOrigin) + config.page).c_str());
  gtk_widget_show(GTK_WIDGET(view));
  if (config.visible) {
    gtk_widget_show(GTK_WIDGET(window));
  }
  return {};
}

}  // namespace webshell::gtk
