/*
 * Takes a signed release from the feed to the restart. Updater::create validates the key, headers
 * and endpoints; check asks the feed and yields an Update when the offered version is newer;
 * download streams that update's archive to a temporary file and returns an Archive only once the
 * signature and the signed version match. install passes the Archive's file on to the install
 * module, and restart then executes the program. check and download build their requests from the
 * same settings, so remove_header affects whichever request comes after it.
 */
#include "webshell/ext/updater.h"

#include "webshell/ext/file_io.h"
#include "webshell/ext/minisign.h"
#include "webshell/ext/semver.h"
#include "webshell/ext/transfer.h"
#include "webshell/ext/url.h"

#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace webshell::ext::updater {
namespace {

constexpr std::string_view kPrefix = "updater: ";

common::Err<std::string> fail(std::string_view text) {
  return common::err(std::string(kPrefix) + std::string(text));
}

// The search resumes behind the inserted text, so a value that itself contains the placeholder is
// not expanded again. An empty `from` would match forever.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Headers such as the feed's bearer token never travel in clear: https, or http to this machine.
common::Result<void> allow_address(const std::string& address) {
  const auto parsed = url::parse(address);
  if (!parsed) return fail(parsed.error());
  // This also runs as the allow hook for redirect targets, so an https address cannot lead the
  // exchange on to plain http on another host.
  if (parsed->scheme == "https" || (parsed->scheme == "http" && url::is_loopback_host(parsed->host))) return {};
  return fail("only https addresses are allowed (http only to localhost): " + address);
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// No whole-exchange time-out is set: a large archive may take as long as it needs, and the
// low-speed rule ends a stalled transfer. The size cap is left to the caller, as feed and archive
// have different ones.
transfer::Request request_for(const Settings& settings, std::string address) {
  transfer::Request request;
  request.url = std::move(address);
  request.headers.assign(settings.headers.begin(), settings.headers.end());
  request.connect_timeout = settings.connect_timeout;
  request.low_speed_limit = settings.low_speed_limit;
  request.low_speed_time = settings.low_speed_time;
  return request;
}

// A missing or null member gives nullopt and one of another type an empty text. read_manifest
// refuses both for its required fields, so a version given as the number 3 fails like an absent
// one.
std::optional<std::string> optional_text(const nlohmann::json& manifest, const char* key) {
  const auto it = manifest.find(key);
  if (it == manifest.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return std::string();
  return it->get<std::string>();
}

}  // namespace

Platform this_platform(std::string current_version) {
  utsname names{};
  std::string arch = ::uname(&names) == 0 ? names.machine : "unknown";
  return Platform{"linux", std::move(arch), std::move(current_version)};
}

// With linux, x86_64 and 1.1.0, "/{{target}}-{{arch}}/{{current_version}}" becomes
// "/linux-x86_64/1.1.0".
std::string expand(std::string_view endpoint, const Platform& platform) {
  std::string address(endpoint);
  replace_all(address, "{{target}}", platform.target);
  replace_all(address, "{{arch}}", platform.arch);
  replace_all(address, "{{current_version}}", platform.current_version);
  return address;
}

// Fields end at a single space or tab. In "timestamp:5\tversion:1.2.0" the first field is passed
// over and the second yields "1.2.0". Two separators in a row make an empty field, which matches
// nothing. The first version field wins, and one with nothing after the colon gives an empty text
// rather than nullopt.
std::optional<std::string> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view kField = "version:";
  while (!trusted_comment.empty()) {
    const auto end = trusted_comment.find_first_of(" \t");
    const auto field = trusted_comment.substr(0, end);
    if (field.starts_with(kField)) return std::string(field.substr(kField.size()));
    if (end == std::string_view::npos) break;
    trusted_comment.remove_prefix(end + 1);
  }
  return std::nullopt;
}

common::Result<std::optional<Update>> read_manifest(std::string_view body, std::string_view current_version) {
  using Answer = std::optional<Update>;
  // The false turns exceptions off, so malformed JSON comes back as a discarded value.
  const auto manifest = nlohmann::json::parse(body, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) return fail("the feed's answer is not a JSON object");
  Update update;
  for (const auto& [key, field] : {std::pair{"version", &update.version}, std::pair{"url", &update.url},
                                   std::pair{"signature", &update.signature}}) {
    const auto text = optional_text(manifest, key);
    if (!text || text->empty()) return fail(std::string("the feed's answer has no \"") + key + "\" text");
    *field = *text;
  }
  if (manifest.contains("notes") && !manifest["notes"].is_null() && !manifest["notes"].is_string()) {
    return fail("the feed's \"notes\" is not a text");
  }
  update.notes = optional_text(manifest, "notes");
  const auto offered = semver::parse(update.version);
  if (!offered) return fail(offered.error());
  const auto current = semver::parse(current_version);
  if (!current) return fail(current.error());
  // With 1.2.0 running, an offered 1.2.0 or 1.1.9 gives an empty optional, which is a success
  // without an update and not a failure.
  if (semver::compare(*offered, *current) <= 0) return Answer();
  return Answer(std::move(update));
}

common::Result<Updater> Updater::create(Settings settings, Platform platform, std::filesystem::path install_folder,
                                  std::string program, std::vector<std::string> required_programs) {
  // The key is parsed here only to fail early; download reads it again from the settings.
  if (auto key = minisign::read_public_key_base64(settings.pubkey); !key) return fail(key.error());
  if (settings.endpoints.empty()) return fail("no update endpoints");
  // A token with a line break would end its header and add one of its own choosing.
  for (const auto& [name, value] : settings.headers) {
    if (!transfer::is_header_name(name) || !transfer::is_header_value(value)) return fail("invalid header " + name);
  }
  // Endpoints are tested in their expanded form, because that is the address check will ask.
  for (const auto& endpoint : settings.endpoints) {
    if (auto allowed = allow_address(expand(endpoint, platform)); !allowed) return common::err(allowed.error());
  }
  Updater updater;
  updater.settings_ = std::move(settings);
  updater.platform_ = std::move(platform);
  // This must come before install_folder is moved from below.
  updater.program_path_ = install::next_program(install_folder, program);
  updater.install_folder_ = std::move(install_folder);
  updater.required_programs_ = std::move(required_programs);
  return updater;
}

common::Result<std::optional<Update>> Updater::check() const {
  using Answer = std::optional<Update>;
  std::string last_error;
  // Only a failed exchange moves on to the next endpoint. If the first times out and the second
  // answers 500, that 500 is the result and a third is not asked.
  for (const auto& endpoint : settings_.endpoints) {
    auto request = request_for(settings_, expand(endpoint, platform_));
    request.max_body = settings_.max_feed_bytes;
    auto answer = transfer::perform(std::move(request), {allow_address, {}, {}});
    if (!answer) {
      last_error = answer.error();
      continue;
    }
    if (answer->status == 204) return Answer();
    if (answer->status != 200) return fail("the update feed answered HTTP " + std::to_string(answer->status));
    return read_manifest(answer->body, platform_.current_version);
  }
  // Reached only when the exchange failed at every endpoint; create refuses an empty list, so
  // last_error has been set.
  return fail(last_error);
}

// The map's keys differ by case, so "Authorization" and "authorization" may both be present; this
// removes both. To keep a header from the archive host, call it before download.
void Updater::remove_header(std::string_view name) {
  std::erase_if(settings_.headers, [&](const auto& header) { return same_name(header.first, name); });
}

// A moved-from Archive has an empty path, so only the last owner removes the file.
Archive::~Archive() {
  if (!file_.empty()) ::unlink(file_.c_str());
}

common::Result<Archive> Updater::download(const Update& update, const OnChunk& on_chunk) const {
  // The archive goes to disk as it arrives, never whole into memory.
  std::string name = (std::filesystem::temp_directory_path() / "zemly-release-XXXXXX").string();
  // mkostemp writes the real file name over the X's in this buffer, so name is the actual path
  // afterwards. O_CLOEXEC closes the descriptor should the process execute another program.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return fail("cannot create a temporary file: " + std::string(std::strerror(errno)));
  // From here on the Archive owns the file, so the failing returns below delete it as well.
  Archive archive(update, name);
  minisign::Prehash hash;
  std::optional<std::string> write_error;
  transfer::Hooks hooks{allow_address,
                        [&](std::string_view chunk, std::optional<std::uint64_t> total) {
                          if (auto written = file_io::write_all(fd, chunk, archive.file()); !written) {
                            write_error = written.error();
                            return false;
                          }
                          // The hash takes the same bytes in the same order as the file, which
                          // saves reading the archive again for the signature check.
                          hash.add(chunk);
                          if (on_chunk) on_chunk(chunk.size(), total);
                          return true;
                        },
                        {}};
  auto request = request_for(settings_, update.url);
  request.max_body = settings_.max_archive_bytes;
  auto answer = transfer::perform(std::move(request), hooks);
  const bool closed = ::close(fd) == 0;
  // A failed write makes the hook answer false, which perform reports as "cancelled"; testing
  // write_error first keeps the real cause.
  if (write_error) return fail(*write_error);
  if (!answer) return fail(answer.error());
  if (!closed) return fail(archive.file().string() + ": " + std::strerror(errno));
  // The hook also receives the body of an error answer, so the file may hold an error page at this
  // point.
  if (answer->status != 200) return fail("the archive host answered HTTP " + std::to_string(answer->status));
  const auto key = minisign::read_public_key_base64(settings_.pubkey);
  if (!key) return fail(key.error());
  const auto trusted = minisign::verify_prehashed(*key, update.signature, hash.finish());
  if (!trusted) return fail(trusted.error());
  // The manifest's version is not signed; the trusted comment is.
  const auto version = signed_version(*trusted);
  if (!version) return fail("the signature does not name the release's version");
  // The versions are compared as text: an archive signed as 1.2.0+a is refused for 1.2.0, although
  // the two rank equal.
  if (*version != update.version) {
    return fail("the archive was signed as version " + *version + ", not " + update.version);
  }
  return archive;
}

std::optional<install::Failure> Updater::install(const Archive& archive, install::FileSystem& fs) const {
  return install::install(archive.file(), install_folder_, required_programs_, archive.update().version, fs);
}

std::optional<install::Failure> Updater::install(const Archive& archive) const {
  return install(archive, install::system_file_system());
}

std::optional<install::Failure> Updater::roll_back(install::FileSystem& fs) const {
  return install::roll_back(install_folder_, fs);
}

std::optional<install::Failure> Updater::undo(install::FileSystem& fs) const { return install::undo(install_folder_, fs); }

// On success execv does not return: the process goes on as the new program, with its path as the
// only argument. The const_cast only satisfies execv's signature, as the text is not modified.
std::string restart(const std::filesystem::path& program) {
  const std::string path = program.string();
  char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
  ::execv(path.c_str(), argv);
  return std::string(kPrefix) + "cannot start " + path + ": " + std::strerror(errno);
}

}  // namespace webshell::ext::updater
