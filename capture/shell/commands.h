#pragma once

#include <webshell/app.h>
#include <webshell/command.h>

#include <string>

// The update commands as the command router runs them: as tasks, off the main thread.
namespace shell::commands {

// Answers shell::UpdateInfo {version, notes}, null when there is no newer release, or an error text.
void check_update(webshell::App app, const std::string& base, const std::string& token, webshell::Reply reply);

// Answers an error text ("busy", "not_writable", "no update", …); on success it never answers: the
// application restarts.
void apply_update(webshell::App app, const std::string& base, const std::string& token, webshell::Reply reply);

}  // namespace shell::commands
