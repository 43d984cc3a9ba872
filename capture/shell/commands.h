#pragma once

#include <webshell/app.h>
#include <webshell/command.h>

#include <string>

namespace lib::runtime {
class Runtime;
}

// The update commands as the command router runs them. Both move to the runtime's blocking pool:
// they wait on the network and the disk.
namespace shell::commands {

// Answers shell::UpdateInfo {version, notes}, null when there is no newer release, or an error text.
void check_update(webshell::App app, lib::runtime::Runtime& runtime, std::string base, std::string token,
                  webshell::Reply reply);

// Answers an error text ("busy", "not_writable", "no update", …); on success it never answers: the
// application restarts.
void apply_update(webshell::App app, lib::runtime::Runtime& runtime, std::string base, std::string token,
                  webshell::Reply reply);

}  // namespace shell::commands
