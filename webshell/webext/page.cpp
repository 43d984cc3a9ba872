// The shell's web-process extension: WebKit loads it into every web process of the application. It
// carries large event payloads between the page's bridge (js/index.ts) and the application as
// in-memory files, which is many times faster than the scheme's requests for tens of megabytes.
//
// In the page's main world it defines __zemlyEmitLarge(event, target, bytes, done), which sends an
// event with its payload to the application and calls done(null) or done(error); and it answers the
// application's payloads sent apart by calling the bridge's __zemlyApart(page, ticket, buffer).
#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

#include <string_view>

#include "bridge/shared_file.h"
#include "webext/messages.h"

namespace {

using webshell::bridge::UniqueFd;

// The main frame's script context of the page's current document, kept on the page when the
// document's window is made.
constexpr const char* kContextKey = "webshell-context";

JSCContext* page_context(WebKitWebPage* page) {
  return static_cast<JSCContext*>(g_object_get_data(G_OBJECT(page), kContextKey));
}

// A payload from the application into a new ArrayBuffer of the page (the engine refuses buffers over
// memory of ours, so the bytes are copied once, into its own).
JSCValue* read_payload(JSCContext* context, WebKitUserMessage* message) {
  GUnixFDList* files = webkit_user_message_get_fd_list(message);
  if (!files || g_unix_fd_list_get_length(files) != 1) return nullptr;
  UniqueFd fd(g_unix_fd_list_get(files, 0, nullptr));
  const auto size = fd ? webshell::bridge::shared_file_size(fd.get(), webshell::webext::kPayloadLimit) : std::nullopt;
  if (!size) return nullptr;
  JSCValue* constructor = jsc_context_get_value(context, "ArrayBuffer");
  JSCValue* buffer = jsc_value_constructor_call(constructor, G_TYPE_DOUBLE, static_cast<double>(*size), G_TYPE_NONE);
  g_object_unref(constructor);
  gsize length = 0;
  auto* into = static_cast<char*>(jsc_value_is_array_buffer(buffer) ? jsc_value_array_buffer_get_data(buffer, &length) : nullptr);
  if ((*size > 0 && !into) || length != *size || !webshell::bridge::read_shared_file(fd.get(), into, *size)) {
    g_object_unref(buffer);
    return nullptr;
  }
  return buffer;
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (std::string_view(webkit_user_message_get_name(message)) != webshell::webext::kApart) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  JSCContext* context = page_context(page);
  if (context && parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(tu)"))) {
    guint64 number = 0;
    guint32 ticket = 0;
    g_variant_get(parameters, "(tu)", &number, &ticket);
    // A payload that cannot be read reaches the bridge as null: its event is lost, the events after
    // it are not held up.
    JSCValue* buffer = read_payload(context, message);
    JSCValue* given = buffer ? buffer : jsc_value_new_null(context);
    JSCValue* take = jsc_context_get_value(context, "__zemlyApart");
    if (jsc_value_is_function(take)) {
      g_object_unref(jsc_value_function_call(take, G_TYPE_DOUBLE, static_cast<double>(number), G_TYPE_DOUBLE,
                                             static_cast<double>(ticket), JSC_TYPE_VALUE, given, G_TYPE_NONE));
    }
    g_object_unref(take);
    g_object_unref(given);
  }
  webkit_user_message_send_reply(message, webkit_user_message_new(webshell::webext::kApart, nullptr));
  return TRUE;
}

// The page's done callback, kept until the application answers.
void on_emitted(GObject* page, GAsyncResult* result, gpointer data) {
  JSCValue* done = JSC_VALUE(data);
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, &error);
  JSCContext* context = jsc_value_get_context(done);
  JSCValue* answer = nullptr;
  if (error) {
    answer = jsc_value_new_string(context, error->message);
    g_error_free(error);
  } else {
    GVariant* refused = webkit_user_message_get_parameters(reply);
    const char* why = nullptr;
    if (refused && g_variant_is_of_type(refused, G_VARIANT_TYPE("ms"))) g_variant_get(refused, "m&s", &why);
    answer = why ? jsc_value_new_string(context, why) : jsc_value_new_null(context);
  }
  g_object_unref(jsc_value_function_call(done, JSC_TYPE_VALUE, answer, G_TYPE_NONE));
  g_object_unref(answer);
  if (reply) g_object_unref(reply);
  g_object_unref(done);
}

// __zemlyEmitLarge(event, target, bytes, done); the page's bridge checks what it passes, so a
// wrong call only gets an error through done, when there is a done to call.
void emit_large(GPtrArray* arguments, gpointer page) {
  auto argument = [&](guint i) { return i < arguments->len ? JSC_VALUE(g_ptr_array_index(arguments, i)) : nullptr; };
  JSCValue* done = argument(3);
  if (!done || !jsc_value_is_function(done)) return;
  JSCValue* event = argument(0);
  JSCValue* target = argument(1);
  JSCValue* bytes = argument(2);
  const char* wrong = nullptr;
  if (!event || !jsc_value_is_string(event)) wrong = "an event needs a name";
  else if (!target || !(jsc_value_is_null(target) || jsc_value_is_string(target))) wrong = "the event's target is not a window label";
  else if (!bytes || !jsc_value_is_typed_array(bytes)) wrong = "the event's payload could not be read";
  std::optional<UniqueFd> file;
  if (!wrong) {
    gsize length = 0;
    const auto* data = static_cast<const char*>(jsc_value_typed_array_get_data(bytes, &length));
    file = webshell::bridge::shared_file_of(std::string_view(data ? data : "", data ? length : 0));
    if (!file) wrong = "the event's payload could not be handed over";
  }
  if (wrong) {
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(done), wrong);
    g_object_unref(jsc_value_function_call(done, JSC_TYPE_VALUE, answer, G_TYPE_NONE));
    g_object_unref(answer);
    return;
  }
  char* name = jsc_value_to_string(event);
  char* to = jsc_value_is_null(target) ? nullptr : jsc_value_to_string(target);
  const int fd = file->release();
  GUnixFDList* files = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(webshell::webext::kEmit, g_variant_new("(sms)", name, to), files);
  g_object_unref(files);
  g_free(name);
  g_free(to);
  webkit_web_page_send_message_to_view(WEBKIT_WEB_PAGE(page), message, nullptr, &on_emitted, g_object_ref(done));
}

void on_window_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* function = jsc_value_new_function_variadic(context, "__zemlyEmitLarge", G_CALLBACK(emit_large), page, nullptr, G_TYPE_NONE);
  jsc_context_set_value(context, "__zemlyEmitLarge", function);
  g_object_unref(function);
  g_object_set_data_full(G_OBJECT(page), kContextKey, context, g_object_unref);  // takes the context
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_cleared), nullptr);
}
