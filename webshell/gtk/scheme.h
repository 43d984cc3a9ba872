#pragma once

#include <memory>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "bridge/bus.h"
#include "common/result.h"
#include "gtk/gobject_ptr.h"
#include "webshell/command.h"

namespace webshell::detail {
class Core;
struct WindowSlot;
}  // namespace webshell::detail

namespace webshell::gtk {

// The zemly://localhost scheme: the embedded pages, commands, and the pages' side of the event bus
// (with the direct path of large event payloads, which a scheme's bodies carry too slowly). All of
// it runs on the main thread.
class Scheme {
 public:
  // Registers the scheme on the context, secure and CORS-enabled.
  Scheme(detail::Core& core, WebKitWebContext* context);

  // Answers a page's waiting mailbox read with these frames (empty: the read ends with nothing).
  static void answer_poll(GObjectPtr<WebKitURISchemeRequest> poll, std::vector<bridge::Frame> frames);
  // Hands the large event payloads among the frames for the window's page straight to the page
  // (through the web-process extension, when the page said it has it), and answers the frames with
  // apart frames in their places.
  static std::vector<bridge::Frame> send_apart(detail::WindowSlot& slot, std::vector<bridge::Frame> frames);
  // A message from the page of `slot` through the shell's web-process extension: a large event
  // with its payload. False when the message is not one of the bus's. The sender is the slot's page,
  // never a window the message names.
  static bool emit_message(detail::Core& core, const detail::WindowSlot* slot, WebKitUserMessage* message);

 private:
  static void on_request(WebKitURISchemeRequest* request, gpointer self);
  void handle(WebKitURISchemeRequest* request);
  void command(WebKitURISchemeRequest* request, detail::WindowSlot& slot, std::string extension, std::string name);
  void emit(WebKitURISchemeRequest* request);

  detail::Core& core_;
};

// A request's body read whole from its stream; past `limit` bytes, or on a read error, the end of
// a sentence that says why ("is larger than N bytes", "could not be read: …").
common::Result<std::string> read_stream(GInputStream* stream, std::size_t limit);

// Finishes a command request with its answer; from any thread (the finish itself runs on the main
// thread).
void finish_command(detail::Core& core, std::shared_ptr<WebKitURISchemeRequest> request, Response response);

}  // namespace webshell::gtk
