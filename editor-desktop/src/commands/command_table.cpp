/*
 * Reads typed arguments from a call's JSON record and runs registered handlers by name. The
 * readers throw ArgumentError carrying the bridge's message text; dispatch catches it and returns
 * it as a CommandError, so a handler can call the readers without checking their results. The
 * table is a name-keyed map under one mutex. dispatch copies the handler out under the lock and
 * calls it after the lock is released.
 */
#include "commands/command_table.h"

#include <exception>

namespace orbel::shell {

namespace {

// A missing key and a non-object record give the same message. A key that is present with a null
// value counts as present here, so a required reader then reports "invalid type: null".
const Json& requireArg(const CommandCall& call, const char* key) {
  if (!call.args.is_object() || !call.args.contains(key))
    throw ArgumentError{"invalid args `" + std::string(key) + "` for command `" + call.name +
                        "`: command " + call.name + " missing required key " + key};
  return call.args.at(key);
}

[[noreturn]] void wrongType(const CommandCall& call, const char* key, const char* expected, const Json& got) {
  argTypeError(call, key, expected, got);
}

// Missing and null are treated alike, so the page may send null to leave an optional argument out.
const Json* optionalArg(const CommandCall& call, const char* key) {
  if (!call.args.is_object() || !call.args.contains(key) || call.args.at(key).is_null()) return nullptr;
  return &call.args.at(key);
}

}  // namespace

void argTypeError(const CommandCall& call, const std::string& key, const char* expected, const Json& got) {
  // Every kind of number is reported as "number", so 1.5 given for a u32 reads "invalid type:
  // number, expected u32".
  std::string what = got.type_name();
  if (got.is_number()) what = "number";
  throw ArgumentError{"invalid args `" + key + "` for command `" + call.name + "`: invalid type: " + what +
                      ", expected " + expected};
}

std::string argString(const CommandCall& call, const char* key) {
  const Json& v = requireArg(call, key);
  if (!v.is_string()) wrongType(call, key, "a string", v);
  return v.get<std::string>();
}

bool argBool(const CommandCall& call, const char* key) {
  const Json& v = requireArg(call, key);
  if (!v.is_boolean()) wrongType(call, key, "a boolean", v);
  return v.get<bool>();
}

std::optional<std::string> argOptionalString(const CommandCall& call, const char* key) {
  if (!call.args.is_object() || !call.args.contains(key) || call.args.at(key).is_null())
    return std::nullopt;
  const Json& v = call.args.at(key);
  if (!v.is_string()) wrongType(call, key, "a string", v);
  return v.get<std::string>();
}

std::optional<bool> argOptionalBool(const CommandCall& call, const char* key) {
  const Json* v = optionalArg(call, key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) wrongType(call, key, "a boolean", *v);
  return v->get<bool>();
}

std::uint32_t argU32(const CommandCall& call, const char* key) {
  const Json& v = requireArg(call, key);
  // Only non-negative integers pass: 3.0 and -1 are both refused. The upper bound is checked on
  // the unsigned value, so 4294967295 passes and 4294967296 fails. Negatives are rejected before
  // the unsigned read happens.
  const bool whole = v.is_number_integer() && (v.is_number_unsigned() || v.get<std::int64_t>() >= 0);
  if (!whole || v.get<std::uint64_t>() > 0xFFFFFFFFu) wrongType(call, key, "u32", v);
  return static_cast<std::uint32_t>(v.get<std::uint64_t>());
}

std::optional<std::uint64_t> argOptionalU64(const CommandCall& call, const char* key) {
  const Json* v = optionalArg(call, key);
  if (!v) return std::nullopt;
  if (!v->is_number_integer() || (!v->is_number_unsigned() && v->get<std::int64_t>() < 0))
    wrongType(call, key, "u64", *v);
  return v->get<std::uint64_t>();
}

const Json& argArray(const CommandCall& call, const char* key) {
  const Json& v = requireArg(call, key);
  if (!v.is_array()) wrongType(call, key, "a sequence", v);
  return v;
}

void CommandTable::add(std::string name, CommandMode mode, CommandHandler handler) {
  std::lock_guard lock(mutex_);
  // Adding a name that is already present replaces its mode and handler.
  commands_[std::move(name)] = CommandSpec{mode, std::move(handler)};
}

bool CommandTable::contains(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return commands_.count(name) != 0;
}

std::optional<CommandMode> CommandTable::mode(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = commands_.find(name);
  if (it == commands_.end()) return std::nullopt;
  return it->second.mode;
}

std::vector<std::string> CommandTable::names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  // The names come out in sorted order because the table is a std::map.
  for (const auto& [name, spec] : commands_) out.push_back(name);
  return out;
}

CommandResult CommandTable::dispatch(const CommandCall& call) const {
  CommandHandler handler;
  {
    std::lock_guard lock(mutex_);
    auto it = commands_.find(call.name);
    if (it == commands_.end()) return CommandError{"command " + call.name + " not found"};
    // The handler is copied so the lock is not held while it runs. A handler may therefore add
    // commands or dispatch others without waiting on this mutex.
    handler = it->second.handler;
  }
  try {
    return handler(call);
  } catch (const ArgumentError& e) {
    return CommandError{e.message};
  } catch (const std::exception& e) {
    return CommandError{call.name + ": " + e.what()};
  }
}

}  // namespace orbel::shell
