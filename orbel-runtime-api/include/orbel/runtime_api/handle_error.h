#pragma once

// The error record every runtime handle operation raises (`kind`, `message`),
// and the module-wide notice log shared by all handles.

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orbel::runtime_api {

// A refused operation. Hosts receive it as {"kind": …, "message": …}.
class RuntimeError : public std::runtime_error {
 public:
  RuntimeError(std::string kind, std::string message);
  const std::string& kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }
  // The `RuntimeErrorPayload` record, keys in wire order.
  nlohmann::ordered_json payload() const;

 private:
  std::string kind_;
  std::string message_;
};

// Notices: problems that neither stop a scene nor belong to one expression.
// Each distinct text reaches the sink once for the life of the module, however
// many handles report it. Until a host installs a sink, lines go to stderr.
using NoticeSink = std::function<void(std::string_view line)>;

// Installs the host's sink (an empty function restores the stderr default).
void setNoticeSink(NoticeSink sink);

// Writes a notice unless the same text was written before; returns whether it
// was written now.
bool writeNotice(std::string_view text);

}  // namespace orbel::runtime_api
