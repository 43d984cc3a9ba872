#pragma once

#include "webshell/ext/extension.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The JSON key-value store: small settings files in the application's data folder, each a JSON
// object. Read on first use (a missing or unreadable file is an empty store), changed in memory and
// written whole on save; keys keep the order they were written in, in the file and inside values.
//
// Commands, each with the store's file name as `path` (a plain name inside the data folder):
//   get {path, key} → value or null     set {path, key, value}     has {path, key} → bool
//   delete {path, key} → whether it was there    clear {path}    keys / values / entries / length {path}
//   reload {path} (reads the file again)    save {path} (writes it)
namespace webshell::ext::store {

class Store {
 public:
  explicit Store(std::filesystem::path file) : file_(std::move(file)) {}

  std::optional<nlohmann::json> get(const std::string& key);
  void set(const std::string& key, nlohmann::ordered_json value);
  bool has(const std::string& key);
  bool erase(const std::string& key);
  void clear();
  // The whole object.
  nlohmann::json entries();
  // Drops what is in memory and reads the file again.
  void reload();
  // Writes the file: a temporary file beside it, synced, renamed over it, then the folder synced.
  common::Result<void> save();

 private:
  nlohmann::ordered_json& loaded();  // with mutex_ held

  std::filesystem::path file_;
  std::mutex mutex_;
  std::optional<nlohmann::ordered_json> values_;
};

// One Store per file, shared by every user in the process.
class Stores {
 public:
  explicit Stores(std::shared_ptr<const Host> host) : host_(std::move(host)) {}
  // The store of a plain file name inside the application's data folder.
  common::Result<std::shared_ptr<Store>> open(const std::string& name);

 private:
  std::shared_ptr<const Host> host_;
  std::mutex mutex_;
  std::map<std::filesystem::path, std::shared_ptr<Store>> stores_;
};

class StoreExtension final : public Extension, public std::enable_shared_from_this<StoreExtension> {
 public:
  StoreExtension(std::shared_ptr<const Host> host, std::shared_ptr<Stores> stores)
      : host_(std::move(host)), stores_(std::move(stores)) {}
  bool knows(std::string_view command) const override;
  void handle(Request request, capability::Grant grant, Reply reply) override;

 private:
  Response run(const Request& request);

  std::shared_ptr<const Host> host_;
  std::shared_ptr<Stores> stores_;
};

}  // namespace webshell::ext::store
