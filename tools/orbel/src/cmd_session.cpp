// `orbel session` and `orbel play`: a runtime handle driven from the command
// line. A session reads one JSON request per line and answers each with one
// line; play replays a host script and prints what it produced.
#include <cctype>
#include <cstdint>
#include <istream>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli.h"
#include "orbel/runtime_api/handle.h"
#include "orbel/runtime_api/json_text.h"
#include "orbel/schema/archive.h"

namespace orbel::cli {
namespace {

using OJson = nlohmann::ordered_json;
using runtime_api::RuntimeError;
using runtime_api::RuntimeHandle;

// Requests deeper than this are refused before they are parsed.
constexpr std::size_t kMaxRequestNesting = 64;

// dump(-1) writes no newlines, so each session answer occupies exactly one output line.
std::string compact(const OJson& v) { return v.dump(-1, ' ', false, OJson::error_handler_t::replace); }

// ordered_json keeps insertion order, so an error line always reads
// {"error":{"kind":…,"message":…}}.
OJson errorLine(const std::string& kind, const std::string& message) {
  OJson error = OJson::object();
  error["kind"] = kind;
  error["message"] = message;
  OJson line = OJson::object();
  line["error"] = std::move(error);
  return line;
}

OJson errorLine(const RuntimeError& e) { return errorLine(e.kind(), e.message()); }

// The parser's own text without its leading error tag.
std::string parseDetail(const nlohmann::json::exception& e) {
  // Strips the tag only when the text starts with "[json.exception". For example,
  // "[json.exception.parse_error.101] parse error at…" becomes "parse error at…".
  std::string detail = e.what();
  if (auto cut = detail.find("] "); detail.rfind("[json.exception", 0) == 0 && cut != std::string::npos)
    detail.erase(0, cut + 2);
  return detail;
}

// The cast to unsigned char is needed because std::isspace on a negative char is undefined.
bool isBlank(std::string_view line) {
  for (char c : line)
    if (!std::isspace(static_cast<unsigned char>(c))) return false;
  return true;
}

// One request line to its answer line.
OJson answer(RuntimeHandle& handle, std::string_view line) {
  // Nesting is measured on the raw text, so an overly deep request is refused before the parser
  // recurses into it.
  if (orbel::runtime_api::jsonTextNesting(line) > kMaxRequestNesting)
    return errorLine("request.invalid",
                     "the request nests deeper than " + std::to_string(kMaxRequestNesting) + " levels");
  OJson request;
  try {
    request = OJson::parse(line.begin(), line.end());
  } catch (const nlohmann::json::exception& e) {  // syntax, or a number out of range
    return errorLine("request.invalid", "the request is not JSON: " + parseDetail(e));
  }
  if (!request.is_object())
    return errorLine("request.invalid",
                     "a request is an object {\"op\": NAME, \"args\": [ … ]}, got " + std::string(request.type_name()));
  // Any key other than "op" or "args" is refused, so a misspelled "arg" fails loudly instead of
  // being ignored.
  for (auto it = request.begin(); it != request.end(); ++it)
    if (it.key() != "op" && it.key() != "args")
      return errorLine("request.invalid", "unknown field `" + it.key() + "` in the request, expected `op` and `args`");
  auto op = request.find("op");
  if (op == request.end() || !op->is_string())
    return errorLine("request.invalid", "the request has no `op` naming the operation (a string)");
  // "args" is optional and defaults to an empty array. Moving it out is harmless because only op
  // is read from request afterwards.
  const OJson args = request.contains("args") ? std::move(request["args"]) : OJson::array();
  try {
    OJson reply = OJson::object();
    reply["ok"] = handle.call(op->get_ref<const std::string&>(), args);
    return reply;
  } catch (const RuntimeError& e) {
    return errorLine(e);
  } catch (const std::exception& e) {
    // Keep the session alive: the host sees the failure on its own line.
    return errorLine("internal", e.what());
  }
}

// Session uses compact output and play uses pretty output. On failure the error is printed and
// nullptr is returned, and the caller exits 1.
std::unique_ptr<RuntimeHandle> load(Io& io, const std::string& text, bool pretty) {
  try {
    return std::make_unique<RuntimeHandle>(schema::asBytes(text));
  } catch (const RuntimeError& e) {
    io.out << (pretty ? errorLine(e).dump(2, ' ', false, OJson::error_handler_t::replace) : compact(errorLine(e)))
           << '\n';
    return nullptr;
  }
}

// A whole number of nanoseconds, digits only.
bool parseNanos(const std::string& text, std::uint64_t& out) {
  // Twenty digits at most. Before each step the check v > (max − digit) / 10 guarantees v*10 +
  // digit cannot wrap, so 18446744073709551615 is accepted and 18446744073709551616 is rejected.
  if (text.empty() || text.size() > 20) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (v > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
    v = v * 10 + digit;
  }
  out = v;
  return true;
}

}  // namespace

int cmdSession(const std::vector<std::string>& args, Io& io) {
  if (args.size() != 1) return usageError(io, "session", "takes one ARCHIVE");
  // stdin is reserved for the request stream, so the archive must come from a named file.
  if (args[0] == "-") return usageError(io, "session", "ARCHIVE is a file: stdin carries the requests");
  const std::string archive = readInput(io, args[0]);
  auto handle = load(io, archive, false);
  if (!handle) return kExitFailure;
  std::string line;
  while (std::getline(io.in, line)) {
    // Drops a trailing '\r' so CRLF input parses the same as LF input.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (isBlank(line)) continue;
    // Flushing after each answer lets a host reading through a pipe see the reply before it sends
    // the next request.
    io.out << compact(answer(*handle, line)) << '\n' << std::flush;
  }
  return kExitOk;
}

int cmdPlay(const std::vector<std::string>& args, Io& io) {
  std::string archivePath, scriptPath;
  bool haveScript = false;
  std::uint64_t startNs = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--script" || a == "--start-ns") {
      if (i + 1 >= args.size()) return usageError(io, "play", a + " needs a value");
      const std::string& value = args[++i];
      if (a == "--script") {
        scriptPath = value;
        haveScript = true;
      } else if (!parseNanos(value, startNs)) {
        return usageError(io, "play", "--start-ns takes a whole number of nanoseconds, got `" + value + "`");
      }
    } else if (a.size() > 1 && a[0] == '-') {
      return usageError(io, "play", "unknown option `" + a + "`");
    } else if (archivePath.empty()) {
      archivePath = a;
    } else {
      return usageError(io, "play", "takes one ARCHIVE, got `" + a + "` too");
    }
  }
  if (archivePath.empty()) return usageError(io, "play", "missing ARCHIVE");
  if (!haveScript) return usageError(io, "play", "missing --script HOST_SCRIPT.json");
  // stdin can be read only once, so at most one of the two inputs may name it.
  if (archivePath == "-" && scriptPath == "-")
    return usageError(io, "play", "only one of ARCHIVE and the script can come from stdin");

  const std::string archive = readInput(io, archivePath);
  const std::string script = readInput(io, scriptPath);
  auto handle = load(io, archive, true);
  if (!handle) return kExitFailure;
  try {
    // The start time goes to advance as a JSON number; it is 0 when --start-ns is absent.
    const OJson result = handle->advance(OJson(startNs), script);
    io.out << result.dump(2, ' ', false, OJson::error_handler_t::replace) << '\n';
    // A script that stopped early did not play as written.
    return result["stopped"].is_null() ? kExitOk : kExitFailure;
  } catch (const RuntimeError& e) {
    io.out << errorLine(e).dump(2, ' ', false, OJson::error_handler_t::replace) << '\n';
    return kExitFailure;
  }
}

}  // namespace orbel::cli
