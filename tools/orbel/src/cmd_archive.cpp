// `orbel archive`: write stored scene archives and read them back with either
// the stored reader (project files) or the core reader (what players use).
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli.h"
#include "orbel/core/timeline.h"
#include "orbel/schema/archive.h"
#include "orbel/schema/archive_reader.h"

namespace orbel::cli {
namespace {

using OJson = nlohmann::ordered_json;

// Indents by two spaces, keeps non-ASCII characters as UTF-8, and replaces invalid UTF-8 instead
// of throwing; a trailing newline ends every printed document.
std::string jsonText(const OJson& v) { return v.dump(2, ' ', false, OJson::error_handler_t::replace) + "\n"; }

// The same rule the editor applies to asset keys: a name the readers would
// refuse or that could point outside the archive root is not packed.
bool isSafeName(const std::string& name) {
  // A name like "a/..b" is allowed; only a whole segment equal to ".." is refused, along with an
  // empty name, a leading '/' or any backslash.
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos) return false;
  std::size_t start = 0;
  // `<=` makes the loop also visit the final segment; "a/../b" splits into "a", "..", "b" and
  // fails on the second.
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

// args[0] is "pack" and args[1] the output path; each later argument is split at its first '=', so
// "a=b=c" packs file "b=c" under the name "a".
int pack(const std::vector<std::string>& args, Io& io) {
  if (args.size() < 2) return usageError(io, "archive", "pack needs an output path");
  const std::string& outPath = args[1];
  std::vector<std::string> names;
  std::vector<std::string> contents;
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::size_t eq = args[i].find('=');
    if (eq == std::string::npos || eq == 0)
      return usageError(io, "archive", "`" + args[i] + "` is not NAME=PATH");
    std::string name = args[i].substr(0, eq);
    if (!isSafeName(name))
      return usageError(io, "archive",
                        "entry name `" + name +
                            "` is not a safe archive-relative path (no leading '/', no backslashes, no '..' segments)");
    names.push_back(std::move(name));
    // Every input is read before anything is written, so a missing input aborts with no output
    // file; an empty PATH or "-" are passed to readInput as given.
    contents.push_back(readInput(io, args[i].substr(eq + 1)));
  }
  std::vector<schema::StoredEntryView> views;
  views.reserve(names.size());
  // Views point into names and contents, which must outlive writeStoredArchive.
  for (std::size_t i = 0; i < names.size(); ++i) views.push_back({names[i], schema::asBytes(contents[i])});
  schema::Bytes archive;
  try {
    archive = schema::writeStoredArchive(views);
  } catch (const schema::ArchiveWriteError& e) {
    io.err << e.what() << '\n';
    return kExitFailure;
  }
  // Write failures throw and are reported by run as kExitFailure.
  writeFileAtomically(outPath, archive);
  return kExitOk;
}

// Uses the stored reader and prints each entry name mapped to its size in bytes; its errors go to
// stderr.
int list(const std::vector<std::string>& args, Io& io) {
  if (args.size() != 2) return usageError(io, "archive", "list takes one archive path");
  const std::string bytes = readInput(io, args[1]);
  try {
    const schema::ArchiveFiles files = schema::readStoredArchive(schema::asBytes(bytes));
    OJson out = OJson::object();
    for (const auto& [name, data] : files.entries()) out[name] = data.size();
    io.out << jsonText(out);
    return kExitOk;
  } catch (const schema::StoredZipError& e) {
    io.err << e.what() << '\n';
    return kExitFailure;
  }
}

// Uses the scene reader and migrates camera rotation keys before printing; a refusal is printed to
// stdout as JSON with a kind code, unlike list, and exits kExitFailure.
int open(const std::vector<std::string>& args, Io& io) {
  if (args.size() != 2) return usageError(io, "archive", "open takes one archive path");
  const std::string bytes = readInput(io, args[1]);
  try {
    schema::SceneArchive scene = schema::readSceneArchive(schema::asBytes(bytes));
    orbel::core::migrateCameraRotationKeys(scene.manifest);
    OJson out = {{"manifest", scene.manifest}, {"entries", scene.entryNames}, {"warnings", scene.warnings}};
    io.out << jsonText(out);
    return kExitOk;
  } catch (const schema::ArchiveError& e) {
    io.out << jsonText(OJson{{"kind", schema::archiveErrorKindCode(e.kind())}, {"message", e.what()}});
    return kExitFailure;
  }
}

}  // namespace

// The whole argument vector, action included, is passed to each action, so their positional
// arguments start at index 1.
int cmdArchive(const std::vector<std::string>& args, Io& io) {
  if (args.empty()) return usageError(io, "archive", "missing action (pack, list or open)");
  const std::string& action = args[0];
  if (action == "pack") return pack(args, io);
  if (action == "list") return list(args, io);
  if (action == "open") return open(args, io);
  return usageError(io, "archive", "unknown action `" + action + "`");
}

}  // namespace orbel::cli
