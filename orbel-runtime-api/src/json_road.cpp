#include "orbel/runtime_api/json_road.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "orbel/runtime_api/handle.h"
#include "orbel/runtime_api/handle_error.h"

namespace orbel::runtime_api {

namespace {

using OJson = nlohmann::ordered_json;

// nlohmann's serializer writes a character at a time through a virtual
// adapter, which inside WebAssembly costs more than the tick it reports.
// Only what that serializer would write differently from a plain copy is
// handed back to it: strings that need escaping or UTF-8 checks, binary
// values.
bool plainAscii(const std::string& s) {
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x80 || c == '"' || c == '\\') return false;
  }
  return true;
}

void appendDump(std::string& out, const OJson& value) {
  out += value.dump(-1, ' ', false, OJson::error_handler_t::replace);
}

void appendString(std::string& out, const OJson& value) {
  const auto& s = value.get_ref<const std::string&>();
  if (!plainAscii(s)) return appendDump(out, value);
  out += '"';
  out += s;
  out += '"';
}

void appendFloat(std::string& out, double x) {
  if (!std::isfinite(x)) {
    out += "null";
    return;
  }
  char buffer[64];
  const char* end = nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, x);
  out.append(buffer, static_cast<std::size_t>(end - buffer));
}

template <class Integer>
void appendInteger(std::string& out, Integer x) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, x);
  out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

void append(std::string& out, const OJson& value) {
  switch (value.type()) {
    case OJson::value_t::object: {
      const auto& fields = value.get_ref<const OJson::object_t&>();
      out += '{';
      bool first = true;
      for (const auto& [key, field] : fields) {
        if (!first) out += ',';
        first = false;
        if (plainAscii(key)) {
          out += '"';
          out += key;
          out += '"';
        } else {
          appendDump(out, OJson(key));
        }
        out += ':';
        append(out, field);
      }
      out += '}';
      return;
    }
    case OJson::value_t::array: {
      const auto& items = value.get_ref<const OJson::array_t&>();
      out += '[';
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        append(out, items[i]);
      }
      out += ']';
      return;
    }
    case OJson::value_t::string: return appendString(out, value);
    case OJson::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case OJson::value_t::number_integer: return appendInteger(out, value.get<std::int64_t>());
    case OJson::value_t::number_unsigned: return appendInteger(out, value.get<std::uint64_t>());
    case OJson::value_t::number_float: return appendFloat(out, value.get<double>());
    case OJson::value_t::null: out += "null"; return;
    case OJson::value_t::binary:
    case OJson::value_t::discarded: return appendDump(out, value);
  }
}

// The shapes of argument text a frame loop sends: "[]", "[true]",
// "[false]" and "[N]" for a whole number N of at most 19 digits without a
// leading zero (which the parser reads as an unsigned integer). Anything
// else, whitespace included, goes to the parser.
bool readSmallArguments(std::string_view text, OJson& out) {
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return false;
  const std::string_view inner = text.substr(1, text.size() - 2);
  if (inner.empty()) {
    out = OJson::array();
    return true;
  }
  if (inner == "true" || inner == "false") {
    out = OJson::array({inner == "true"});
    return true;
  }
  if (inner.size() > 19 || (inner[0] == '0' && inner.size() > 1)) return false;
  std::uint64_t n = 0;
  for (const char c : inner) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  out = OJson::array({OJson(n)});
  return true;
}

}  // namespace

void appendCompactJson(std::string& out, const OJson& value) { append(out, value); }

std::string compactJson(const OJson& value) {
  std::string out;
  out.reserve(128);
  append(out, value);
  return out;
}

OJson parseArgumentsText(std::string_view text) {
  OJson args;
  if (readSmallArguments(text, args)) return args;
  return OJson::parse(text);
}

std::string callJsonText(RuntimeHandle& handle, std::string_view op, std::string_view argsJson) {
  OJson args;
  try {
    args = parseArgumentsText(argsJson);
  } catch (const nlohmann::json::exception&) {  // syntax, or a number out of range
    throw RuntimeError("argument.invalid", "the arguments of " + std::string(op) + " are not JSON text");
  }
  return compactJson(handle.call(op, args));
}

}  // namespace orbel::runtime_api
