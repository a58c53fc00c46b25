// `orbel manifest` and `orbel slug`: the manifest operations the editor and
// players run, from the command line.
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "cli.h"
#include "orbel/core/timeline.h"
#include "orbel/schema/manifest.h"
#include "orbel/schema/slug.h"

namespace orbel::cli {
namespace {

using OJson = nlohmann::ordered_json;

void printJson(Io& io, const OJson& value) {
  io.out << value.dump(2, ' ', false, OJson::error_handler_t::replace) << '\n';
}

// Both parse and prune apply migrateCameraRotationKeys before printing, so their output shares the
// migrated form. A ManifestError becomes its record on stdout with exit 1.
int parse(const std::string& text, Io& io) {
  try {
    schema::ParsedManifest parsed = schema::parseManifestWithWarnings(text);
    orbel::core::migrateCameraRotationKeys(parsed.manifest);
    // Warnings go to stderr so stdout stays one JSON document.
    for (const auto& w : parsed.warnings) io.err << "warning: " << w << '\n';
    printJson(io, parsed.manifest);
    return kExitOk;
  } catch (const schema::ManifestError& e) {
    printJson(io, e.toRecord());
    return kExitFailure;
  }
}

// A null result means no problems: "null" is printed and the exit code is 0. Any other value is
// printed and gives exit 1.
int validate(const std::string& text, Io& io) {
  const OJson problems = schema::validateManifest(text);
  printJson(io, problems);
  return problems.is_null() ? kExitOk : kExitFailure;
}

int prune(const std::string& text, Io& io) {
  try {
    OJson pruned = schema::pruneUnusedRecordsJson(text);
    orbel::core::migrateCameraRotationKeys(pruned);
    printJson(io, pruned);
    return kExitOk;
  } catch (const schema::ManifestError& e) {
    printJson(io, e.toRecord());
    return kExitFailure;
  }
}

}  // namespace

int cmdManifest(const std::vector<std::string>& args, Io& io) {
  if (args.empty()) return usageError(io, "manifest", "missing action (parse, validate or prune)");
  const std::string& action = args[0];
  if (action != "parse" && action != "validate" && action != "prune")
    return usageError(io, "manifest", "unknown action `" + action + "`");
  // Each action takes exactly one FILE after the action name; "-" reads stdin through readInput.
  if (args.size() != 2) return usageError(io, "manifest", action + " takes one FILE (or - for stdin)");
  const std::string text = readInput(io, args[1]);
  if (action == "parse") return parse(text, io);
  if (action == "validate") return validate(text, io);
  return prune(text, io);
}

int cmdSlug(const std::vector<std::string>& args, Io& io) {
  if (args.empty()) return usageError(io, "slug", "give at least one NAME");
  // Prints one slug per NAME in argument order, one per line, with no JSON wrapping.
  for (const auto& name : args) io.out << schema::slugFromName(name) << '\n';
  return kExitOk;
}

}  // namespace orbel::cli
