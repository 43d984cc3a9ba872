/*
 * Answers the pages' requests on the "zemly" scheme: assets, commands, events, and the opening and
 * reading of a window's mailbox. A request is sorted by its route in handle; whatever is not an
 * asset must come from a view that has a WindowSlot. A mailbox read is parked in the slot and
 * finished later through answer_poll, while a command's request waits in a Pending until its
 * handler replies. Replies may come from other threads, so finish_command moves the answer to the
 * main queue before WebKit is touched. Events reach the bus by two ways, an emit request or a
 * WebKit user message, and both end in post_event.
 */
#include "gtk/scheme.h"

#include <gio/gunixfdlist.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>

#include "bridge/json_text.h"
#include "bridge/shared_file.h"
#include "bridge/navigation.h"
#include "bridge/route.h"
#include "gtk/core.h"
#include "webext/messages.h"

namespace webshell::gtk {

namespace {

constexpr gsize kReadChunk = 64 * 1024;

// Hands a string to GLib without copying it; GLib frees it with the bytes.
GBytes* bytes_of(std::string data) {
  auto owned = std::make_unique<std::string>(std::move(data));
  // Taken before the release in the call below: the order in which arguments are evaluated is
  // unspecified, so owned could already be empty when the data pointer is read. The string sits on
  // the heap because a short text is stored inside the string object itself, and its address must
  // not change.
  std::string* raw = owned.get();
  return g_bytes_new_with_free_func(raw->data(), raw->size(),
                                    [](gpointer text) { std::unique_ptr<std::string>(static_cast<std::string*>(text)); },
                                    owned.release());
}

// The bytes hold their own share of the text, so it stays alive until GLib frees them, whoever
// else has let go of it. The pointer must not be null, as it is dereferenced here.
GBytes* bytes_of(std::shared_ptr<const std::string> data) {
  using Shared = std::shared_ptr<const std::string>;
  auto owned = std::make_unique<Shared>(std::move(data));
  const std::string& text = **owned;
  return g_bytes_new_with_free_func(text.data(), text.size(),
                                    [](gpointer shared) { std::unique_ptr<Shared>(static_cast<Shared*>(shared)); },
                                    owned.release());
}

// What respond needs to finish a request. The pieces are plain references with no destructor
// behind them, so an Answer that holds some has to reach respond, once.
struct Answer {
  int status = 200;
  std::string content_type = "application/json";
  const char* body_kind = nullptr;  // "json" or "bytes" for command answers
  std::vector<GBytes*> pieces;      // owned until respond()
};

// Finishes the request with the pieces joined in order as one body. Call it on the main thread,
// once for a request; the caller keeps its own reference to the request.
void respond(WebKitURISchemeRequest* request, Answer answer) {
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new());
  gint64 length = 0;
  for (GBytes* piece : answer.pieces) {
    // The sum is the length announced for the body: pieces of 12 and 300 bytes give 312.
    length += static_cast<gint64>(g_bytes_get_size(piece));
    g_memory_input_stream_add_bytes(G_MEMORY_INPUT_STREAM(stream.get()), piece);
    // The stream has taken its own reference to the piece, so this drops the one the Answer owned.
    g_bytes_unref(piece);
  }
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), answer.status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  // Left out for assets, plain text and mailbox reads, whose body_kind stays null.
  if (answer.body_kind) {
    soup_message_headers_append(headers, "x-zemly-body", answer.body_kind);
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

Answer json_answer(int status, const nlohmann::ordered_json& value) {
  Answer answer;
  answer.status = status;
  answer.body_kind = "json";
  answer.pieces.push_back(bytes_of(bridge::json_text(value)));
  return answer;
}

Answer plain_answer(int status, std::string text) {
  Answer answer;
  answer.status = status;
  answer.content_type = "text/plain; charset=utf-8";
  answer.pieces.push_back(bytes_of(std::move(text)));
  return answer;
}

// Turns the three kinds of Response into an answer: a value gives 200, an Error gives 400, and
// bytes give 200 with their own type. A value and an error are both marked "json", so the status
// is what tells them apart.
Answer command_answer(Response response) {
  if (auto* value = std::get_if<nlohmann::ordered_json>(&response)) {
    return json_answer(200, *value);
  }
  if (auto* error = std::get_if<Error>(&response)) {
    return json_answer(400, error->value);
  }
  auto& bytes = std::get<Bytes>(response);
  Answer answer;
  answer.body_kind = "bytes";
  answer.content_type = bytes.mime_type.empty() ? "application/octet-stream" : bytes.mime_type;
  answer.pieces.push_back(bytes_of(std::move(bytes.data)));
  return answer;
}

// Collects the headers under lower-case names, which is what the lookups in this code use. A name
// that occurs twice keeps its last value, and a request without headers gives an empty map.
std::map<std::string, std::string> request_headers(WebKitURISchemeRequest* request) {
  std::map<std::string, std::string> out;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (!headers) {
    return out;
  }
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, headers);
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) {
    std::string key(name);
    // The character is taken as unsigned because tolower is undefined for negative values other
    // than EOF.
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    out[key] = value;
  }
  return out;
}

// The request's whole body. WebKit hands the body over as a stream over data it already holds
// (the page's bytes), so reading it at once is a copy, not a wait; reading it asynchronously would
// send every read through GLib's thread pool and stall requests that arrive together.
common::Result<std::string> read_body(WebKitURISchemeRequest* request) {
  GObjectPtr<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
  return read_stream(stream.get(), webext::kPayloadLimit);
}

// Keeps a command request until its one answer. An answer that never comes (a handler that dropped
// its Reply) still finishes the request, with an error, so no page waits forever.
class Pending {
 public:
  Pending(detail::Core& core, std::shared_ptr<WebKitURISchemeRequest> request)
      : core_(core), request_(std::move(request)) {}
  // Runs when the last copy of the handler's reply is gone, since those copies share this object.
  // After an answer the request has been moved out and is null, so nothing is sent twice.
  ~Pending() {
    if (request_) {
      finish_command(core_, std::move(request_), Error{"the command ended without an answer"});
    }
  }
  void answer(Response response) {
    // Replies may come from several threads: the first one takes the request, and later ones find
    // it null and are dropped.
    std::lock_guard lock(mutex_);
    if (request_) {
      finish_command(core_, std::move(request_), std::move(response));
    }
  }

 private:
  detail::Core& core_;
  std::mutex mutex_;
  std::shared_ptr<WebKitURISchemeRequest> request_;
};

// Puts an event from a page on the bus, to its target window or to all.
void post_event(detail::Core& core, const std::string& event, const std::optional<std::string>& target, std::string payload) {
  // An empty body stands for JSON null, so receivers still get a JSON text to parse.
  if (payload.empty()) {
    payload = "null";
  }
  core.bus.emit(event, std::make_shared<const std::string>(std::move(payload)), target);
}

// Takes back the label that send_apart released for this callback; it is a copy, so it does not
// depend on the slot still being there. A failure is only reported: the payload is not sent again.
void on_apart_sent(GObject* view, GAsyncResult* result, gpointer label) {
  std::unique_ptr<std::string> window(static_cast<std::string*>(label));
  GError* error = nullptr;
  GObjectPtr<WebKitUserMessage> reply(webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &error));
  if (error) {
    g_printerr("webshell: a large event could not be handed to window \"%s\": %s\n", window->c_str(), error->message);
    g_error_free(error);
  }
}

// The payload of a page's message, read from the one in-memory file it carries.
std::optional<std::string> message_payload(WebKitUserMessage* message) {
  GUnixFDList* files = webkit_user_message_get_fd_list(message);
  if (!files || g_unix_fd_list_get_length(files) != 1) {
    return std::nullopt;
  }
  // The list hands out a duplicate of its descriptor, which is ours to close; the list keeps its
  // own.
  bridge::UniqueFd fd(g_unix_fd_list_get(files, 0, nullptr));
  const auto size = fd ? bridge::shared_file_size(fd.get(), webext::kPayloadLimit) : std::nullopt;
  if (!size) {
    return std::nullopt;
  }
  std::string payload(*size, '\0');
  if (!bridge::read_shared_file(fd.get(), payload.data(), payload.size())) {
    return std::nullopt;
  }
  return payload;
}

// The reply carries an optional string: nothing when the event was accepted, otherwise the reason
// it was not.
void reply_to(WebKitUserMessage* message, const char* error) {
  webkit_user_message_send_reply(message, webkit_user_message_new(webext::kEmit, g_variant_new_maybe(G_VARIANT_TYPE_STRING, error ? g_variant_new_string(error) : nullptr)));
}

}  // namespace

// Reads the stream to its end, blocking, and fails once the content exceeds the limit. A null
// stream counts as an empty body. The error texts start with a verb because callers put the
// subject in front, as in "the request's body ".
common::Result<std::string> read_stream(GInputStream* stream, std::size_t limit) {
  std::string body;
  if (!stream) {
    return body;
  }
  auto chunk = std::make_unique_for_overwrite<char[]>(kReadChunk);
  for (;;) {
    GError* error = nullptr;
    gssize got = g_input_stream_read(stream, chunk.get(), kReadChunk, nullptr, &error);
    if (got < 0) {
      std::string text = error->message;
      g_error_free(error);
      return common::err("could not be read: " + text);
    }
    if (got == 0) {
      return body;
    }
    // Checked before appending, so the body never exceeds the limit and the subtraction cannot
    // wrap. With a limit of 10 and 8 bytes read, 2 more are accepted and 3 are refused.
    if (static_cast<std::size_t>(got) > limit - body.size()) {
      return common::err("is larger than " + std::to_string(limit) + " bytes");
    }
    body.append(chunk.get(), static_cast<std::size_t>(got));
  }
}

// Answers a command from whichever thread its handler replies on: at once on the main thread,
// otherwise through the main queue.
void finish_command(detail::Core& core, std::shared_ptr<WebKitURISchemeRequest> request, Response response) {
  if (core.on_main_thread()) {
    respond(request.get(), command_answer(std::move(response)));
    return;
  }
  auto answer = std::make_shared<Response>(std::move(response));
  auto kept = request;
  if (!core.queue.post([request = std::move(request), answer] { respond(request.get(), command_answer(std::move(*answer))); })) {
    // The loop has ended and the process is ending: WebKit must not be touched from this thread,
    // not even to drop the reference, so the request is left to the process's end.
    std::make_unique<std::shared_ptr<WebKitURISchemeRequest>>(std::move(kept)).release();
  }
}

Scheme::Scheme(detail::Core& core, WebKitWebContext* context) : core_(core) {
  // The shell's web-process extension is built beside the program (see webext/page.cpp).
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    webkit_web_context_set_web_extensions_directory(context, (program.parent_path() / "webshell-web").c_str());
  }
  // The callback gets this object as a bare pointer, with no destroy notification, so the Scheme
  // must outlive the requests the context can still deliver.
  webkit_web_context_register_uri_scheme(context, "zemly", &Scheme::on_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "zemly");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "zemly");
}

void Scheme::on_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<Scheme*>(self)->handle(request);
}

// Writes each frame as its header followed by its body, in queue order. With no frames the page
// gets status 200 and an empty body, which is how handle ends a read that a newer one replaces.
void Scheme::answer_poll(GObjectPtr<WebKitURISchemeRequest> poll, std::vector<bridge::Frame> frames) {
  Answer answer;
  answer.content_type = "application/octet-stream";
  for (auto& frame : frames) {
    answer.pieces.push_back(bytes_of(std::move(frame.header)));
    answer.pieces.push_back(bytes_of(std::move(frame.body)));
  }
  respond(poll.get(), std::move(answer));
}

// Sends large payloads to the page as in-memory files and puts a small frame with a ticket in
// their place. Replacing them in place keeps the order of events in the mailbox answer.
std::vector<bridge::Frame> Scheme::send_apart(detail::WindowSlot& slot, std::vector<bridge::Frame> frames) {
  if (slot.apart_page != slot.page) {
    return frames;  // the page's bridge has no extension to take them (or has not said so yet)
  }
  for (auto& frame : frames) {
    if (!bridge::travels_apart(frame)) {
      continue;
    }
    auto file = bridge::shared_file_of(*frame.body);
    if (!file) {
      continue;  // no in-memory file: the payload stays in the answer
    }
    // The same number goes into the message and into the replacement frame, which lets the page
    // match them: after ticket 4, both carry 5. The page number goes along because the message is
    // addressed to a view, which may show another page by then.
    const std::uint32_t ticket = ++slot.tickets;
    const int fd = file->release();
    GObjectPtr<GUnixFDList> files(g_unix_fd_list_new_from_array(&fd, 1));  // takes the descriptor
    WebKitUserMessage* message =
        webkit_user_message_new_with_fd_list(webext::kApart, g_variant_new("(tu)", slot.page, ticket), files.get());
    webkit_web_view_send_message_to_page(slot.view, message, nullptr, &on_apart_sent,
                                         std::make_unique<std::string>(slot.label).release());
    frame = bridge::apart_frame(frame.event, ticket);
  }
  return frames;
}

// Returns false for a message of another name, which is left unanswered for the caller. Otherwise
// it returns true and has sent exactly one reply, on failure too.
bool Scheme::emit_message(detail::Core& core, const detail::WindowSlot* slot, WebKitUserMessage* message) {
  if (std::string_view(webkit_user_message_get_name(message)) != webext::kEmit) {
    return false;
  }
  const char* uri = slot ? webkit_web_view_get_uri(slot->view) : nullptr;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!uri || !bridge::is_own_origin(uri)) {
    reply_to(message, "not a window of this application");
    return true;
  }
  const char* event = nullptr;
  const char* to = nullptr;
  if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sms)"))) {
    // The strings are borrowed from the parameters and stay valid while the message lives.
    // Parameters of another shape leave event null and are refused below; an absent target leaves
    // to null, which means all windows.
    g_variant_get(parameters, "(&sm&s)", &event, &to);
  }
  if (!event || !*event) {
    reply_to(message, "an event needs a name");
    return true;
  }
  auto payload = message_payload(message);
  if (!payload) {
    reply_to(message, "the event's payload could not be read");
    return true;
  }
  post_event(core, event, to ? std::optional<std::string>(to) : std::nullopt, std::move(*payload));
  reply_to(message, nullptr);
  return true;
}

void Scheme::handle(WebKitURISchemeRequest* request) {
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A missing method is read as GET; a missing path, or an address outside our origin, gives no
  // route and so a 404.
  auto route = bridge::is_own_origin(uri) && path ? bridge::parse_route(method ? method : "GET", path) : std::nullopt;
  if (!route) {
    respond(request, plain_answer(404, "not found"));
    return;
  }
  if (auto* asset = std::get_if<bridge::route::Asset>(&*route)) {
    auto found = find_asset(core_.context.assets, asset->path);
    if (!found) {
      respond(request, plain_answer(404, "not found"));
      return;
    }
    Answer answer;
    answer.content_type = std::string(mime_type_for(found->path));
    // The bytes point straight at the asset's data without a copy, so that data must stay in place
    // until WebKit has read the answer.
    answer.pieces.push_back(g_bytes_new_static(found->data.data(), found->data.size()));
    respond(request, std::move(answer));
    return;
  }
  // Everything else belongs to a page of ours: the caller is the request's own web view.
  detail::WindowSlot* slot = core_.slot_of(webkit_uri_scheme_request_get_web_view(request));
  if (!slot) {
    respond(request, plain_answer(403, "not a window of this application"));
    return;
  }
  if (auto* command = std::get_if<bridge::route::Command>(&*route)) {
    this->command(request, *slot, std::move(command->extension), std::move(command->name));
  } else if (std::holds_alternative<bridge::route::Emit>(*route)) {
    emit(request);
  } else if (std::holds_alternative<bridge::route::Open>(*route)) {
    // The page learns its number, so that it takes only the payloads sent apart to it; it says
    // whether it can take them (a page gets them when the shell's web-process extension runs).
    core_.bus.open(slot->label, slot->page);
    auto headers = request_headers(request);
    if (headers.contains("x-zemly-apart")) {
      // Recorded as a page number rather than a flag, so it lapses by itself: if page 7 opened
      // with the header and the window moves on to page 8, the numbers differ and send_apart
      // leaves payloads in the answer until page 8 says so too.
      slot->apart_page = slot->page;
    }
    respond(request, json_answer(200, slot->page));
  } else {
    // A window has one waiting read at a time; the older one is finished empty so that it does not
    // hang.
    if (slot->poll) {
      answer_poll(std::move(slot->poll), {});
    }
    // Parked before the flush, which answers the waiting read with frames that are already queued.
    // The extra reference keeps the request alive after this handler returns.
    slot->poll = ref(request);
    core_.flush(*slot);
  }
}

void Scheme::command(WebKitURISchemeRequest* request, detail::WindowSlot& slot, std::string extension, std::string name) {
  Request call;
  call.command = std::move(name);
  call.window = slot.label;
  call.page = slot.page;
  call.headers = request_headers(request);
  auto type = call.headers.find("content-type");
  // Compared by prefix, so a type followed by parameters still counts as raw.
  call.raw = type != call.headers.end() && type->second.starts_with("application/octet-stream");

  const CommandHandler* handler = &core_.commands;
  if (!extension.empty()) {
    auto found = core_.extensions.find(extension);
    if (found == core_.extensions.end()) {
      // Names both parts in the error: command "b" of an unknown extension "a" is reported as
      // "a|b".
      call.command = extension + "|" + call.command;
      respond(request, command_answer(not_found(call)));
      return;
    }
    handler = &found->second;
  }
  if (!*handler) {
    respond(request, command_answer(not_found(call)));
    return;
  }
  auto body = read_body(request);
  if (!body) {
    respond(request, command_answer(Error{"the request's body " + body.error()}));
    return;
  }
  call.body = std::move(*body);
  // Created only once the body is read, because from here on the request is answered through
  // Pending alone. The handler may keep its reply and use it after this method has returned.
  auto pending = std::make_shared<Pending>(core_, share(request));
  (*handler)(std::move(call), [pending](Response response) { pending->answer(std::move(response)); });
}

void Scheme::emit(WebKitURISchemeRequest* request) {
  auto headers = request_headers(request);
  auto name = headers.find("x-zemly-event");
  // Empty both when the header is missing and when its value cannot be decoded; either way the
  // event is refused.
  auto event = name == headers.end() ? std::nullopt : bridge::percent_decode(name->second);
  if (!event || event->empty()) {
    respond(request, json_answer(400, "an event needs a name"));
    return;
  }
  std::optional<std::string> target;
  if (auto to = headers.find("x-zemly-target"); to != headers.end()) {
    target = bridge::percent_decode(to->second);
    // A target that cannot be decoded is refused rather than dropped, since no target would send
    // the event to all windows.
    if (!target) {
      respond(request, json_answer(400, "the event's target is not a window label"));
      return;
    }
  }
  auto body = read_body(request);
  if (!body) {
    respond(request, json_answer(400, "the event's payload " + body.error()));
    return;
  }
  post_event(core_, *event, target, std::move(*body));
  respond(request, json_answer(200, nullptr));
}

}  // namespace webshell::gtk
