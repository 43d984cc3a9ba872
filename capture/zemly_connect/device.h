#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// The name the account's website shows for this computer.
namespace zemly_connect::device {

// PRETTY_HOSTNAME of the machine-info file (normally /etc/machine-info), else the host name;
// empty when neither can be read as UTF-8.
std::string computer_name(const std::filesystem::path& machine_info);

// Control characters become spaces, runs of white space one space, at most 200 characters,
// trimmed; "A computer with Zemly" when nothing is left.
std::string device_name(std::string_view raw);

}  // namespace zemly_connect::device
