#include "orbel/runtime_api/json_road.h"

#include <algorithm>
#include <charconv>
#include <cstring>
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

// Appends to a string through a raw cursor: std::string::push_back is an
// out-of-line call per character in the WebAssembly build's libc++.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out), used_(out.size()) {}
  ~Writer() { out_.resize(used_); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void put(char c) {
    reserve(1);
    out_[used_++] = c;
  }
  void put(const char* text, std::size_t n) {
    reserve(n);
    std::memcpy(out_.data() + used_, text, n);
    used_ += n;
  }
  void put(const std::string& text) { put(text.data(), text.size()); }
  void quoted(const std::string& text) {
    reserve(text.size() + 2);
    out_[used_++] = '"';
    std::memcpy(out_.data() + used_, text.data(), text.size());
    used_ += text.size();
    out_[used_++] = '"';
  }
  // The compact dump of one value nlohmann writes itself.
  void dump(const OJson& value) { put(value.dump(-1, ' ', false, OJson::error_handler_t::replace)); }

 private:
  void reserve(std::size_t n) {
    if (used_ + n > out_.size()) out_.resize(std::max(out_.size() * 2, used_ + n + 64));
  }
  std::string& out_;
  std::size_t used_;
};

void appendFloat(Writer& w, double x) {
  if (!std::isfinite(x)) return w.put("null", 4);
  char buffer[64];
  const char* end = nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, x);
  w.put(buffer, static_cast<std::size_t>(end - buffer));
}

template <class Integer>
void appendInteger(Writer& w, Integer x) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, x);
  w.put(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

void append(Writer& w, const OJson& value) {
  switch (value.type()) {
    case OJson::value_t::object: {
      const auto& fields = value.get_ref<const OJson::object_t&>();
      w.put('{');
      bool first = true;
      for (const auto& [key, field] : fields) {
        if (!first) w.put(',');
        first = false;
        if (plainAscii(key))
          w.quoted(key);
        else
          w.dump(OJson(key));
        w.put(':');
        append(w, field);
      }
      w.put('}');
      return;
    }
    case OJson::value_t::array: {
      const auto& items = value.get_ref<const OJson::array_t&>();
      w.put('[');
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) w.put(',');
        append(w, items[i]);
      }
      w.put(']');
      return;
    }
    case OJson::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      if (plainAscii(text))
        w.quoted(text);
      else
        w.dump(value);
      return;
    }
    case OJson::value_t::boolean:
      if (value.get<bool>())
        w.put("true", 4);
      else
        w.put("false", 5);
      return;
    case OJson::value_t::number_integer: return appendInteger(w, value.get<std::int64_t>());
    case OJson::value_t::number_unsigned: return appendInteger(w, value.get<std::uint64_t>());
    case OJson::value_t::number_float: return appendFloat(w, value.get<double>());
    case OJson::value_t::null: return w.put("null", 4);
    case OJson::value_t::binary:
    case OJson::value_t::discarded: return w.dump(value);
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

void appendCompactJson(std::string& out, const OJson& value) {
  Writer w(out);
  append(w, value);
}

std::string compactJson(const OJson& value) {
  std::string out;
  appendCompactJson(out, value);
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
