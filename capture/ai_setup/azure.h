#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ai::azure {

// The company's Azure AI resource.
struct Config {
  std::string host;                                // "<name>" + kServicesSuffix, no scheme
  std::string region;                              // always "swedencentral"
  std::vector<std::string> phrase_list;            // hints for live recognition, in file order
  std::optional<std::string> chat_deployment;      // the chat model deployment, when named
  std::optional<std::string> voice_live_endpoint;  // "wss://<host>/voice-live/realtime" as written
};

// The host-name suffix of Azure AI services resources, and the default scope of Azure AI.
inline constexpr char kServicesSuffix[] = ".services.ai.azure.com";
inline constexpr char kDefaultScope[] = "https://cognitiveservices.azure.com/.default";

// The errors of Azure AI requests, each with the sentence the user sees (see message).
struct NoChatModel {};
struct SignInUnreachable {};
struct NoAccess { std::string host; };
struct ChatModelMissing { std::string deployment; };
struct SignInRejected {};
struct Blocked { std::string reason; };
struct NoText {};
struct Unreadable {};
struct Status { std::string detail; std::uint16_t status = 0; };
struct Timeout {};
struct Unreachable {};
struct NoVoiceService { std::string address; };
struct TooManySessions {};
struct LiveRefused { std::string detail; };

using Error = std::variant<NoChatModel, SignInUnreachable, NoAccess, ChatModelMissing, SignInRejected, Blocked, NoText,
                           Unreadable, Status, Timeout, Unreachable, NoVoiceService, TooManySessions, LiveRefused>;

// The one sentence for the user.
std::string message(const Error& error);

}  // namespace ai::azure
