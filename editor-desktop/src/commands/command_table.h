#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace orbel::shell {

using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// What the page receives: a JSON value, raw bytes, or one human-readable message.
struct CommandError {
  std::string message;
};
using CommandResult = std::variant<Json, Bytes, CommandError>;

// One call from the page. Most commands take a JSON argument record; a few take a raw
// body plus request headers instead.
struct CommandCall {
  std::string name;
  Json args = Json::object();
  // Set when the page sent a raw byte body (a Uint8Array) rather than a JSON record.
  bool hasBody = false;
  Bytes body;
  // Request headers, names in lower case.
  std::map<std::string, std::string> headers;
};

enum class CommandMode {
  Sync,      // quick bookkeeping, run on the main thread
  Blocking,  // file, dialog, side-tool or network work, run on a worker
};

using CommandHandler = std::function<CommandResult(const CommandCall&)>;

struct CommandSpec {
  CommandMode mode = CommandMode::Sync;
  CommandHandler handler;
};

// Thrown by the argument readers; the dispatcher turns it into the command's error
// before the handler does any work.
struct ArgumentError {
  std::string message;
};

// Typed argument readers with the bridge's decoding messages.
std::string argString(const CommandCall& call, const char* key);
bool argBool(const CommandCall& call, const char* key);
std::optional<std::string> argOptionalString(const CommandCall& call, const char* key);
std::optional<bool> argOptionalBool(const CommandCall& call, const char* key);
std::uint32_t argU32(const CommandCall& call, const char* key);
std::optional<std::uint64_t> argOptionalU64(const CommandCall& call, const char* key);
// A required list; each element is checked by the command's own reader.
const Json& argArray(const CommandCall& call, const char* key);
// The decoding message for a value of the wrong type (key may name a nested field).
[[noreturn]] void argTypeError(const CommandCall& call, const std::string& key, const char* expected, const Json& got);

class CommandTable {
 public:
  void add(std::string name, CommandMode mode, CommandHandler handler);
  bool contains(const std::string& name) const;
  std::optional<CommandMode> mode(const std::string& name) const;
  std::vector<std::string> names() const;

  // Runs the named command on the calling thread. Unknown names and argument errors
  // come back as errors; a handler that throws never takes the shell down.
  CommandResult dispatch(const CommandCall& call) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, CommandSpec> commands_;
};

}  // namespace orbel::shell
