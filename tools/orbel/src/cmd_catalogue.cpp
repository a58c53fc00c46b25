// `orbel catalogue ARCHIVE`: the keyable properties of a scene as JSON, read
// from a loaded runtime handle so the catalogue is the one players use. An
// archive that does not load prints its error record and exits 1.
#include <memory>
#include <ostream>

#include <nlohmann/json.hpp>

#include "cli.h"
#include "orbel/runtime_api/handle.h"
#include "orbel/schema/archive.h"

namespace orbel::cli {

int cmdCatalogue(const std::vector<std::string>& args, Io& io) {
  using OJson = nlohmann::ordered_json;
  if (args.size() != 1) return usageError(io, "catalogue", "takes one ARCHIVE");
  const std::string archive = readInput(io, args[0]);
  auto print = [&](const OJson& v) { io.out << v.dump(2, ' ', false, OJson::error_handler_t::replace) << '\n'; };
  std::unique_ptr<runtime_api::RuntimeHandle> handle;
  try {
    handle = std::make_unique<runtime_api::RuntimeHandle>(schema::asBytes(archive));
  } catch (const runtime_api::RuntimeError& e) {
    print(OJson{{"error", e.payload()}});
    return kExitFailure;
  }
  print(handle->call("propertyCatalogue", OJson::array()));
  return kExitOk;
}

}  // namespace orbel::cli
