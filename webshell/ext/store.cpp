/*
 * Serves the store commands on the host's blocking workers: handle hands the request over, run
 * checks its arguments, finds the Store through Stores::open and carries the command out. A Store
 * reads its file on first use through loaded(), and changes stay in memory until save. Two kinds
 * of lock are in play: one in each Store around its values and file, and one in Stores around the
 * map alone, so reading one file does not hold up the opening of another store.
 */
#include "webshell/ext/store.h"

#include "webshell/ext/file_io.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace webshell::ext::store {
namespace {

constexpr std::array kCommands = {"get",     "set",     "has",     "delete", "clear", "keys",
                                  "values",  "entries", "length",  "reload", "save"};

// A slash would let the name leave the data folder, and an absolute name would replace that folder
// altogether when joined with `/`.
bool plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

nlohmann::ordered_json& Store::loaded() {
  if (!values_) {
    // Set before the read, so a missing file also leaves an object and is not read again on the
    // next call.
    values_ = nlohmann::ordered_json::object();
    if (const auto text = file_io::read_all(file_)) {
      // With exceptions off, malformed text gives a discarded value, which is_object() turns down
      // like an array or a number.
      auto parsed = nlohmann::ordered_json::parse(*text, nullptr, false);
      if (parsed.is_object()) {
        values_ = std::move(parsed);
      } else {
        std::fprintf(stderr, "store: %s is not a JSON object; it reads as empty\n", file_.c_str());
      }
    }
  }
  return *values_;
}

std::optional<nlohmann::json> Store::get(const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto& values = loaded();
  const auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  // Copied while the lock is held, so the caller keeps no reference into values_.
  return nlohmann::json(*it);
}

void Store::set(const std::string& key, nlohmann::ordered_json value) {
  std::lock_guard lock(mutex_);
  // A new key goes to the end; a known one keeps its place and takes the new value.
  loaded()[key] = std::move(value);
}

bool Store::has(const std::string& key) {
  std::lock_guard lock(mutex_);
  return loaded().contains(key);
}

bool Store::erase(const std::string& key) {
  std::lock_guard lock(mutex_);
  return loaded().erase(key) > 0;
}

void Store::clear() {
  std::lock_guard lock(mutex_);
  loaded() = nlohmann::ordered_json::object();
}

nlohmann::json Store::entries() {
  std::lock_guard lock(mutex_);
  return nlohmann::json(loaded());
}

void Store::reload() {
  std::lock_guard lock(mutex_);
  // loaded() reads the file only when values_ is empty; unsaved changes are lost here.
  values_.reset();
  loaded();
}

common::Result<void> Store::save() {
  std::lock_guard lock(mutex_);
  // The lock is held through the write, so no change or second save of this Store comes in
  // between.
  auto saved = file_io::write_atomically(file_, loaded().dump(2));
  if (!saved) return common::err("store: " + saved.error());
  return saved;
}

common::Result<std::shared_ptr<Store>> Stores::open(const std::string& name) {
  if (!plain_name(name)) return common::err("store: not a plain file name: " + name);
  const auto settings = host_->settings();
  if (!settings) return common::err("store: the application is still starting");
  const auto file = settings->folders.app_data / name;
  std::lock_guard lock(mutex_);
  // A file seen for the first time gets a null entry, filled on the next line; later opens share
  // that Store.
  auto& store = stores_[file];
  if (!store) store = std::make_shared<Store>(file);
  return store;
}

bool StoreExtension::knows(std::string_view command) const {
  return std::find(kCommands.begin(), kCommands.end(), command) != kCommands.end();
}

void StoreExtension::handle(Request request, capability::Grant, Reply reply) {
  // The job holds a shared pointer to the extension, so it outlives the wait for a worker.
  host_->run_blocking([self = shared_from_this(), request = std::move(request), reply = std::move(reply)] {
    reply(self->run(request));
  });
}

Response StoreExtension::run(const Request& request) {
  auto args = arguments(request);
  if (!args) return failure("store: " + args.error());
  auto name = text_argument(*args, "path");
  if (!name) return failure("store: " + name.error());
  // Checked before open, so a private file is refused without a Store being made for it.
  if (const auto settings = host_->settings(); settings && std::find(settings->private_files.begin(),
                                                                      settings->private_files.end(), *name) !=
                                                                settings->private_files.end()) {
    return failure("store: access to " + *name + " is not allowed");
  }
  auto store = stores_->open(*name);
  if (!store) return failure(store.error());
  auto& s = **store;
  const auto& command = request.command;
  if (command == "save") {
    auto saved = s.save();
    return saved ? Response(nullptr) : Response(failure(saved.error()));
  }
  if (command == "reload") {
    s.reload();
    return nullptr;
  }
  if (command == "clear") {
    s.clear();
    return nullptr;
  }
  if (command == "keys" || command == "values" || command == "entries" || command == "length") {
    // One snapshot under one lock, so keys and values belong together.
    const auto all = s.entries();
    if (command == "length") return all.size();
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [key, value] : all.items()) {
      // An entry becomes a two-element array, such as ["width", 320].
      list.push_back(command == "keys" ? nlohmann::json(key) : command == "values" ? value : nlohmann::json{key, value});
    }
    return list;
  }
  auto key = text_argument(*args, "key");
  if (!key) return failure("store: " + key.error());
  // An absent key and a stored null both answer null; `has` tells them apart.
  if (command == "get") return s.get(*key).value_or(nullptr);
  if (command == "has") return s.has(*key);
  if (command == "delete") return s.erase(*key);
  const auto value = args->find("value");  // set
  if (value == args->end()) return failure("store: the argument `value` is missing");
  s.set(*key, *value);
  return nullptr;
}

}  // namespace webshell::ext::store
