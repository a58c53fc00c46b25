/*
 * Turns manifest JSON text into a decoded manifest or a ManifestError carrying a line and column.
 * readDocument first refuses nesting deeper than kMaxDepth with its own scan, then parses, storing
 * any syntax failure instead of throwing so each caller can choose what to do. parseDocument
 * migrates and decodes the tree, mapping a decode failure's path back to a place in the text.
 * parseManifest throws, readManifestHead returns an empty head, validateManifest returns a list of
 * problems, and acceptManifest turns failures into ManifestRefused with an old, newer or invalid
 * reason. morphRestWeights picks and pads rest weights for morph targets.
 */
#include "orbel/schema/manifest.h"

#include <limits>

#include "manifest_internal.h"
#include "orbel/schema/version.h"

namespace orbel::schema {
namespace {

// Deeper nesting than any manifest needs is refused before anything recurses over it.
constexpr std::size_t kMaxDepth = 128;

std::string withPosition(const std::string& detail, std::size_t line, std::size_t column) {
  if (line == 0) return detail;
  return detail + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Offset at which nesting first passes kMaxDepth, or npos.
std::size_t tooDeepAt(std::string_view text) {
  // Counts brackets outside strings only, so brackets inside string values do not count. A closer
  // at depth 0 is ignored rather than driving the count negative.
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      // A backslash skips the next character, so an escaped quote does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    else if (c == '[' || c == '{') {
      // Returns the offset just past the 129th unclosed opening bracket.
      if (++depth > kMaxDepth) return i + 1;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::string_view::npos;
}

// nlohmann's message without its "[json.exception…] parse error at line L, column C: " prefix.
std::string syntaxDetail(const std::string& what) {
  // Keeps everything after the first ": ". When there is none, the whole message is kept.
  const auto colon = what.find(": ");
  return colon == std::string::npos ? what : what.substr(colon + 2);
}

struct Document {
  Json json;
  std::optional<ManifestError> syntaxError;
};

Document readDocument(std::string_view text) {
  Document doc;
  // The depth check runs before parsing, so the parser never recurses into over-deep input.
  if (const std::size_t at = tooDeepAt(text); at != std::string_view::npos) {
    const auto [line, column] = detail::lineColumnAt(text, at);
    doc.syntaxError.emplace("validate.failed", "recursion limit exceeded", line, column);
    return doc;
  }
  try {
    doc.json = Json::parse(text.begin(), text.end());
  } catch (const Json::parse_error& e) {
    const auto [line, column] = detail::lineColumnAt(text, e.byte);
    doc.syntaxError.emplace("validate.failed", syntaxDetail(e.what()), line, column);
  } catch (const Json::out_of_range& e) {
    // A number no 64-bit float holds ("1e999"): the library names the token
    // but not its place, so the place is the end of where that token first stands.
    const std::string what = e.what();
    // If the token cannot be found, the error is placed at the end of the text.
    std::size_t at = text.size();
    if (const auto open = what.find("parsing '"); open != std::string::npos) {
      const auto close = what.rfind('\'');
      // The 9 is the length of "parsing '", and close must lie past it so the token is not empty.
      // For example, with "parsing '1e999'" in the message and "1e999" first at offset 10, the
      // error lands at offset 15.
      if (close > open + 9) {
        const std::string token = what.substr(open + 9, close - open - 9);
        if (const auto found = text.find(token); found != std::string_view::npos) at = found + token.size();
      }
    }
    const auto [line, column] = detail::lineColumnAt(text, at);
    doc.syntaxError.emplace("validate.failed", "number out of range", line, column);
  }
  return doc;
}

ManifestHead headOf(const Json& doc) {
  ManifestHead head;
  // A document that is not an object, or a failed parse, yields a head with nothing set.
  if (!doc.is_object()) return head;
  if (const auto v = doc.find("manifestVersion"); v != doc.end() && v->is_number_integer()) {
    if (v->is_number_unsigned()) {
      const auto u = v->get<unsigned long long>();
      // An unsigned version too large for long long is left unset rather than wrapped to a
      // negative number.
      if (u <= static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
        head.manifestVersion = static_cast<long long>(u);
    } else {
      head.manifestVersion = v->get<long long>();
    }
  }
  if (const auto v = doc.find("orbelRuntimeVersion"); v != doc.end() && v->is_string())
    head.orbelRuntimeVersion = v->get<std::string>();
  return head;
}

ParsedManifest parseDocument(std::string_view text, Json document) {
  ParsedManifest result;
  try {
    // Migration runs before decoding and adds its notes to the result's warnings.
    detail::migrateBeforeDecode(document, result.warnings);
    result.manifest = detail::decodeManifest(document);
  } catch (const detail::DecodeFailure& failure) {
    const auto [line, column] = detail::locate(text, failure.path, failure.where);
    throw ManifestError("validate.failed", failure.message, line, column);
  }
  return result;
}

}  // namespace

ManifestError::ManifestError(std::string kind, std::string detail, std::size_t line, std::size_t column)
    : std::runtime_error(withPosition(detail, line, column)),
      kind_(std::move(kind)),
      detail_(std::move(detail)),
      message_(withPosition(detail_, line, column)),
      line_(line),
      column_(column) {}

Json ManifestError::toRecord() const { return Json{{"kind", kind_}, {"message", message_}}; }

ManifestRefused::ManifestRefused(ManifestRefusal reason, std::string message)
    : ManifestError("validate.failed", std::move(message)), reason_(reason) {}

namespace detail {
ParsedManifest parseText(std::string_view text, const Json* alreadyParsed) {
  // A tree that is already parsed skips readDocument, so the depth and syntax checks do not run
  // for it. Being a by-value parameter, the tree is copied.
  if (alreadyParsed) return parseDocument(text, *alreadyParsed);
  Document doc = readDocument(text);
  if (doc.syntaxError) throw *doc.syntaxError;
  return parseDocument(text, std::move(doc.json));
}
}  // namespace detail

ParsedManifest parseManifestWithWarnings(std::string_view text) { return detail::parseText(text); }

Json parseManifest(std::string_view text) { return detail::parseText(text).manifest; }

ManifestHead readManifestHead(std::string_view text) {
  Document doc = readDocument(text);
  // Syntax errors give an empty head instead of an exception.
  if (doc.syntaxError) return {};
  return headOf(doc.json);
}

ParsedManifest acceptManifest(std::string_view text) {
  Document doc = readDocument(text);
  // The head is read before decoding so that version refusals take precedence over decode errors.
  const ManifestHead head = doc.syntaxError ? ManifestHead{} : headOf(doc.json);
  // Manifest v6 and below are refused first, whatever else is wrong with the file. For example,
  // manifestVersion 5 gives OldFormat.
  if (head.manifestVersion && *head.manifestVersion <= 6)
    throw ManifestRefused(ManifestRefusal::OldFormat,
                          "this file is in an old Orbel format (manifest v" + std::to_string(*head.manifestVersion) +
                              ") that this version of Orbel can no longer open; it reads manifest v" +
                              std::to_string(STRUCTURAL_VERSION));
  const std::string version = head.orbelRuntimeVersion.value_or("unknown");
  // Whether the file is newer is worked out before decoding, so a decode failure in a newer file
  // is blamed on its version rather than reported as invalid.
  const bool newer = isNewerFormat(version);
  ParsedManifest parsed;
  try {
    // Syntax errors are rethrown here so they take the same newer-or-invalid route as decode
    // errors.
    if (doc.syntaxError) throw *doc.syntaxError;
    parsed = parseDocument(text, std::move(doc.json));
  } catch (const ManifestError& e) {
    if (newer)
      throw ManifestRefused(ManifestRefusal::NewerFormat,
                            "this file was written by Orbel format " + version + "; this build reads format " +
                                std::string(FORMAT_VERSION) + " — update Orbel (" + e.message() + ")");
    throw ManifestRefused(ManifestRefusal::Invalid, "manifest.json deserialisation failed: " + e.message());
  }
  // A newer file that still decodes is accepted, with a warning added.
  if (newer)
    parsed.warnings.push_back("this file was written by Orbel format " + version + "; this build reads format " +
                              std::string(FORMAT_VERSION) + " — part of the scene may not show; update Orbel");
  return parsed;
}

Json validateManifest(std::string_view text) {
  try {
    (void)detail::parseText(text);
    return nullptr;
  } catch (const ManifestError& e) {
    const std::size_t line = e.line() ? e.line() : 1;
    const std::size_t column = e.line() ? e.column() : 1;
    return Json::array({Json{{"path", "line " + std::to_string(line) + ", column " + std::to_string(column)},
                             {"message", e.detail()}}});
  }
}

MorphRestWeights morphRestWeights(const std::vector<double>* nodeWeights,
                                  const std::vector<double>* datablockWeights, std::size_t targetCount) {
  MorphRestWeights result;
  result.weights.assign(targetCount, 0.0);
  // An empty list counts as no list: both are left out of the file when empty.
  const std::vector<double>* chosen = nullptr;
  // Node weights win over datablock weights, and an empty list counts as absent.
  if (nodeWeights && !nodeWeights->empty()) chosen = nodeWeights;
  else if (datablockWeights && !datablockWeights->empty()) chosen = datablockWeights;
  if (!chosen) return result;
  // With 3 targets and 5 weights, the first 3 are copied and a warning is set. With 2 weights, the
  // third target stays at 0, also with a warning.
  for (std::size_t i = 0; i < targetCount && i < chosen->size(); ++i) result.weights[i] = (*chosen)[i];
  if (chosen->size() != targetCount)
    result.warning = "morph weights: " + std::to_string(chosen->size()) + " weights for " +
                     std::to_string(targetCount) +
                     " morph targets — missing ones rest at 0, extra ones are dropped (glTF 2.0 §5.23.2 wants one "
                     "per target)";
  return result;
}

}  // namespace orbel::schema
