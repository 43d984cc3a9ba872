/*
 * Makes signing keys, signatures and archives by handing the work to the minisign program,
 * libarchive and libsodium. The constructor of the key class creates the pair in its own temporary
 * folder and keeps the public file's text in memory. Each signature then passes through two fixed
 * file names in that folder, overwritten by the next call, so calls on one object must not
 * overlap. The archive and Base64 functions work in memory and share no state.
 */
#include "testing/fakes/update_feed/release.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace fakes::update_feed {
namespace {

// Blocks until the program ends and turns a failed start, a non-zero exit code or death by a
// signal into an exception. The pointers in argv refer to the strings in args, which must stay
// unchanged until the spawn.
void run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With empty input, a program that asks a question reads end of file instead of waiting on the
  // terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot run " + args[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(args[0] + " failed");
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

ReleaseKeys::ReleaseKeys() {
  // -W makes a secret key without a password, so neither this step nor later signing has to ask
  // for one.
  run({"minisign", "-G", "-W", "-p", (folder_ / "key.pub").string(), "-s", (folder_ / "key.sec").string()});
  public_key_ = read_file(folder_ / "key.pub");
}

// Encodes the whole text of the key file, its comment line included, not just the key inside it.
std::string ReleaseKeys::public_key_base64() const { return base64(public_key_); }

std::string ReleaseKeys::sign(std::string_view bytes, std::string_view trusted_comment, bool legacy) const {
  const auto message = folder_ / "message";
  const auto signature = folder_ / "message.minisig";
  write_file(message, bytes);
  std::vector<std::string> args{"minisign", "-S", "-s", (folder_ / "key.sec").string(), "-m", message.string(),
                                "-x", signature.string(), "-t", std::string(trusted_comment)};
  if (legacy) args.push_back("-l");
  run(args);
  return read_file(signature);
}

std::string make_tar_gz(const std::vector<ArchiveFile>& files) {
  std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), archive_write_free);
  archive_write_add_filter_gzip(writer.get());
  archive_write_set_format_pax_restricted(writer.get());
  std::string out(1 << 20, '\0');
  // The memory writer cannot grow its buffer, so room is reserved up front: 1 MiB plus 4096 bytes
  // and the content size per file. Two files of 10 bytes give 1048576 + 2 * 4106 = 1056788 bytes.
  for (const auto& file : files) out.resize(out.size() + file.content.size() + 4096);
  size_t used = 0;
  archive_write_open_memory(writer.get(), out.data(), out.size(), &used);
  for (const auto& file : files) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), file.name.c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0755);
    // A tar header comes before its data and states the length, so the size must be set before the
    // header is written.
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(file.content.size()));
    archive_write_header(writer.get(), entry.get());
    archive_write_data(writer.get(), file.content.data(), file.content.size());
  }
  // Closing flushes the last gzip and tar blocks into the buffer; only then is `used` the final
  // length to cut to.
  archive_write_close(writer.get());
  out.resize(used);
  return out;
}

std::string base64(std::string_view bytes) {
  // The length from libsodium counts a terminating NUL: 3 input bytes give 5, of which 4 are kept.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

}  // namespace fakes::update_feed
