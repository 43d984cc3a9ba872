#pragma once

#include <cstddef>
#include <span>
#include <string>

// The helper's three standard streams, read and written without buffering so that nothing is held back
// in user space when the process ends with _exit.
namespace capture_helper::stdio {

// The longest options line taken; a longer one is read to its end and treated as not an options line.
inline constexpr std::size_t kMaxLine = 64 * 1024;

// Reads the first line of fd without its newline, one byte at a time so that nothing after it is
// consumed. Input that ends before a newline gives the text read so far; an over-long line gives "".
std::string read_first_line(int fd);

// Reads and discards everything until end of input (or a read error, which ends input as well).
void discard_until_eof(int fd);

// Writes all bytes, retrying interrupted and partial writes. False when the write fails; errno tells why.
bool write_all(int fd, std::span<const std::byte> bytes);

}  // namespace capture_helper::stdio
