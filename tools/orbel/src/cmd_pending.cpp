// Sub-commands whose engines have not landed yet. Each one moves to its own
// cmd_<name>.cpp when its library arrives; until then it says so plainly.
#include "cli.h"

#include <ostream>

namespace orbel::cli {
namespace {
int notYet(Io& io, std::string_view name) {
  io.err << "orbel " << name << ": not available in this build yet\n";
  return kExitUsage;
}
}  // namespace

int cmdImport(const std::vector<std::string>&, Io& io) { return notYet(io, "import"); }
int cmdBake(const std::vector<std::string>&, Io& io) { return notYet(io, "bake"); }

}  // namespace orbel::cli
