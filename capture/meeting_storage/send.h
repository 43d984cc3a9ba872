#pragma once

#include "capture/meeting_storage/digest.h"
#include "capture/meeting_storage/put.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Requests to the storage service over libcurl. Blocking: runs on the blocking pool.
namespace meeting_storage {

// How requests reach the storage service. The defaults are the product's: HTTPS with the system's
// roots and the host name checked. Only builds made for tests apply the other fields, so fakes can
// stand in for the service; every other build ignores them.
struct Transport {
  std::optional<std::filesystem::path> ca_file;  // a test CA instead of the system roots
  std::vector<std::string> connect_to;           // curl's "host:port:127.0.0.1:loopback-port" entries
  bool allow_loopback_http = false;              // plain HTTP, and only to a loopback host
  std::optional<std::chrono::seconds> stall;     // a shorter stall window than the product's

  // The test CA and host mapping of the test environment (common/test_tls.h); the defaults elsewhere.
  static Transport from_test_environment();
};

// How long no byte may move, either way, before a request counts as stalled and is given up: a slow
// request that keeps moving is never cut off, however long it takes.
inline constexpr std::chrono::seconds kStall{30};

// Files from this size go up in blocks of `kBlockSize` (Put Block, then Put Block List): an upload cut
// off sends again only the blocks that storage does not hold yet.
inline constexpr std::uint64_t kBlocksFrom = 16 << 20;
inline constexpr std::uint64_t kBlockSize = 16 << 20;

struct EasyFree {
  void operator()(void* easy) const;
};

// The storage service's client: one libcurl handle whose connection stays open from one request to
// the next, so many small files cost one connection and one TLS handshake.
class Client {
 public:
  explicit Client(Transport transport);

  // Hashes the file (64 KiB blocks), then sends it as one block blob: "Authorization: Bearer
  // <token>", the six storage headers, the body streamed from the file in 4,096-byte chunks; from
  // `kBlocksFrom` bytes in blocks, each with its own MD5, skipping those storage already holds for
  // this content, then the list of blocks with the file's MD5 and content type. The file is opened
  // anew on every call; a `known` digest is taken instead of hashing it again while the opened file
  // still has the digest's stamp.
  put::Answer put(const std::string& url, const std::string& bearer, const std::filesystem::path& file,
                  std::string_view file_name, const digest::FileDigest* known);

  // Asks for a blob's properties (HEAD) with the bearer token: whether it is stored, and its MD5.
  put::Stored head(const std::string& url, const std::string& bearer);

 private:
  put::Answer put_blocks(const std::string& url, const std::string& bearer, int fd, const digest::FileDigest& digest,
                         std::string_view file_name);

  Transport transport_;
  std::unique_ptr<void, EasyFree> easy_;
};

// One Put Blob on a connection of its own.
put::Answer send_put(const std::string& url, const std::string& bearer, const std::filesystem::path& file,
                     std::string_view file_name, const Transport& transport, const digest::FileDigest* known);

}  // namespace meeting_storage
