#include "orbel/runtime_api/handle_error.h"

#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace orbel::runtime_api {

RuntimeError::RuntimeError(std::string kind, std::string message)
    : std::runtime_error(kind + ": " + message), kind_(std::move(kind)), message_(std::move(message)) {}

nlohmann::ordered_json RuntimeError::payload() const {
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record["kind"] = kind_;
  record["message"] = message_;
  return record;
}

namespace {
// Module-wide: every handle shares the set of texts already written. The lock
// only guards hosts that keep handles on more than one thread.
struct NoticeLog {
  std::mutex lock;
  NoticeSink sink;
  std::set<std::string, std::less<>> written;
};

NoticeLog& noticeLog() {
  static NoticeLog log;
  return log;
}
}  // namespace

void setNoticeSink(NoticeSink sink) {
  NoticeLog& log = noticeLog();
  std::lock_guard guard(log.lock);
  log.sink = std::move(sink);
}

bool writeNotice(std::string_view text) {
  NoticeLog& log = noticeLog();
  NoticeSink sink;
  {
    std::lock_guard guard(log.lock);
    if (log.written.find(text) != log.written.end()) return false;
    log.written.emplace(text);
    sink = log.sink;
  }
  if (sink)
    sink(text);
  else
    std::cerr << text << '\n';
  return true;
}

}  // namespace orbel::runtime_api
