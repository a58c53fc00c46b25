// `orbel import`: a glTF, GLB or scene archive becomes a canonical scene
// archive, written through a temporary file so a failed import leaves nothing.
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli.h"
#include "orbel/importer/import.h"
#include "orbel/schema/archive.h"

namespace orbel::cli {
namespace {

using OJson = nlohmann::ordered_json;

// Two-space indentation, with invalid UTF-8 replaced instead of throwing, plus a trailing newline.
std::string jsonText(const OJson& v) { return v.dump(2, ' ', false, OJson::error_handler_t::replace) + "\n"; }

// Only digits are allowed, because strtoull alone would accept a leading sign or whitespace, such
// as "-1" or " 7". Twenty characters is the length of 18446744073709551615 (2^64 − 1). ERANGE
// still catches 20-digit values above it, such as 99999999999999999999.
std::optional<std::uint64_t> parseSeed(const std::string& text) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (errno == ERANGE || *end != '\0') return std::nullopt;
  return value;
}

}  // namespace

int cmdImport(const std::vector<std::string>& args, Io& io) {
  std::vector<std::string> paths;
  importer::ImportOptions options;
  std::optional<std::string> viewportGlb;
  bool diagnostics = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the flag's value by advancing the loop index i, so the value is not also read as a
    // path. It returns nullptr when the flag is the last argument.
    auto value = [&](const char* flag) -> const std::string* {
      if (i + 1 >= args.size()) return nullptr;
      (void)flag;
      return &args[++i];
    };
    if (a == "--project-name") {
      const std::string* v = value("--project-name");
      if (!v) return usageError(io, "import", "--project-name needs a name");
      options.projectName = *v;
    } else if (a == "--seed") {
      const std::string* v = value("--seed");
      if (!v) return usageError(io, "import", "--seed needs a whole number");
      options.seed = parseSeed(*v);
      if (!options.seed) return usageError(io, "import", "--seed `" + *v + "` is not a whole number from 0 to 2^64 − 1");
    } else if (a == "--viewport-glb") {
      const std::string* v = value("--viewport-glb");
      if (!v) return usageError(io, "import", "--viewport-glb needs a file path");
      viewportGlb = *v;
    } else if (a == "--diagnostics") {
      diagnostics = true;
    } else if (a.size() > 1 && a.rfind("--", 0) == 0) {
      return usageError(io, "import", "unknown option `" + a + "`");
    } else {
      paths.push_back(a);
    }
  }
  // Exactly two positionals are accepted: the input (or - for stdin) and the output path.
  if (paths.size() != 2) return usageError(io, "import", "needs an input path (or -) and an output path");

  const std::string input = readInput(io, paths[0]);
  importer::ImportHandle handle;
  importer::ImportResult result;
  try {
    const schema::ByteView bytes = schema::asBytes(input);
    // --diagnostics only chooses importWithDiagnostics; the result is handled the same way either
    // way.
    result = diagnostics ? handle.importWithDiagnostics(bytes, options) : handle.import(bytes, options);
  } catch (const importer::ImportError& e) {
    io.out << jsonText(OJson{{"kind", e.kind()}, {"message", e.what()}});
    return kExitFailure;
  }
  writeFileAtomically(paths[1], result.orbBytes);
  if (viewportGlb) writeFileAtomically(*viewportGlb, result.sceneGlb);
  // Warnings go to stderr, so stdout holds only the summary JSON.
  for (const auto& w : result.warnings) io.err << "warning: " << w.code << ": " << w.message << '\n';
  io.out << jsonText(importer::importSummaryRecord(result));
  return kExitOk;
}

}  // namespace orbel::cli
