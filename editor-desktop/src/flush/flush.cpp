/*
 * Guards closing and exiting by asking the page to save its unsaved work first. A flush takes a
 * fresh id from FlushRegistry, evaluates the page's __orbelFlush hook with that id, and waits on
 * the matching FlushAnswer. The page later answers through flush_complete, or lifts the time limit
 * through flush_hold. Close and exit requests are refused at first while the flush runs in the
 * background; only a proceed answer marks the gate decided and repeats the close or exit, which
 * then passes straight through.
 */
#include "flush/flush.h"

#include <cstdlib>
#include <iostream>

namespace orbel::shell {

LifecycleTrace environmentTrace() {
  // Without the variable the trace is an empty function, and ExitGuard::trace skips it.
  if (!std::getenv("ORBEL_LIFECYCLE_TRACE")) return {};
  // Traces come from the main thread, flushes and commands at once: each line is written
  // whole, under one lock, so lines never run into each other.
  return [](const std::string& line) {
    static std::mutex mutex;
    const std::string whole = "[lifecycle] " + line + "\n";
    std::lock_guard lock(mutex);
    std::cerr.write(whole.data(), static_cast<std::streamsize>(whole.size()));
    std::cerr.flush();
  };
}

void FlushAnswer::send(bool proceed) {
  {
    std::lock_guard lock(mutex_);
    // Only the first answer is kept, and no answer is kept after a drop, but every call still
    // wakes the waiters.
    if (!proceed_ && !dropped_) proceed_ = proceed;
  }
  changed_.notify_all();
}

void FlushAnswer::drop() {
  {
    std::lock_guard lock(mutex_);
    dropped_ = true;
  }
  changed_.notify_all();
}

FlushAnswer::Outcome FlushAnswer::wait(std::optional<std::chrono::milliseconds> limit, bool& proceed) {
  std::unique_lock lock(mutex_);
  // An answer takes precedence over a drop when both are present; a timed-out wait leaves proceed
  // unchanged.
  auto ready = [&] { return proceed_.has_value() || dropped_; };
  if (limit) {
    if (!changed_.wait_for(lock, *limit, ready)) return Outcome::TimedOut;
  } else {
    changed_.wait(lock, ready);
  }
  if (proceed_) {
    proceed = *proceed_;
    return Outcome::Answered;
  }
  return Outcome::Dropped;
}

std::pair<std::uint32_t, std::shared_ptr<FlushAnswer>> FlushRegistry::begin() {
  const std::uint32_t id = next_.fetch_add(1);
  auto answer = std::make_shared<FlushAnswer>();
  std::lock_guard lock(pendingMutex_);
  // The entry exists before the page is asked, so an answer that arrives quickly still finds it.
  pending_[id] = answer;
  return {id, answer};
}

void FlushRegistry::hold(std::uint32_t id) {
  std::lock_guard lock(holdsMutex_);
  holds_.insert(id);
}

bool FlushRegistry::held(std::uint32_t id) {
  std::lock_guard lock(holdsMutex_);
  return holds_.count(id) != 0;
}

bool FlushRegistry::complete(std::uint32_t id, bool proceed) {
  {
    // The hold is cleared first, whether or not a flush is still waiting under this id.
    std::lock_guard lock(holdsMutex_);
    holds_.erase(id);
  }
  std::shared_ptr<FlushAnswer> answer;
  {
    std::lock_guard lock(pendingMutex_);
    auto it = pending_.find(id);
    // A duplicate or late answer, or one for a flush that was already removed, finds no entry and
    // returns false.
    if (it == pending_.end()) return false;
    answer = std::move(it->second);
    pending_.erase(it);
  }
  // Sent outside the lock; the moved shared_ptr keeps the answer alive while it is sent.
  answer->send(proceed);
  return true;
}

void FlushRegistry::remove(std::uint32_t id) {
  std::shared_ptr<FlushAnswer> answer;
  {
    std::lock_guard lock(pendingMutex_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return;
    answer = std::move(it->second);
    pending_.erase(it);
  }
  answer->drop();
}

std::string flushExpression(std::uint32_t id) {
  const std::string n = std::to_string(id);
  // The hook may not exist yet, so the expression yields null instead of failing; the page answers
  // later under the same id.
  return "(typeof window.__orbelFlush === 'function') ? window.__orbelFlush(" + n + ") : null";
}

bool ExitGuard::flush(const std::string& label) {
  auto [id, answer] = registry_.begin();
  const std::string who = "label=" + label + " id=" + std::to_string(id);
  trace("flush start " + who);
  // If the script cannot be evaluated there is nothing to wait for, so the close or exit goes
  // ahead.
  if (auto error = host_.evaluateInPage(label, flushExpression(id))) {
    trace("flush eval failed " + who + " err=" + *error);
    registry_.remove(id);
    return true;
  }
  auto timedOut = [&] {
    registry_.remove(id);
    trace("flush TIMEOUT " + who + " (clean project or quit chosen)");
    return true;
  };
  bool proceed = true;
  bool firstWait = true;
  // With the default timings: the first wait is 2 s. After that, a held flush waits without limit
  // and a clean project goes ahead. A dirty project waits another 20 s silently, then asks before
  // each further 20 s.
  auto outcome = answer->wait(timings_.first, proceed);
  for (;;) {
    switch (outcome) {
      case FlushAnswer::Outcome::Answered:
        trace("flush ack " + who + " proceed=" + (proceed ? "true" : "false"));
        return proceed;
      case FlushAnswer::Outcome::Dropped:
        trace("flush ack channel dropped " + who);
        return true;
      case FlushAnswer::Outcome::TimedOut:
        break;
    }
    if (registry_.held(id)) {
      // The page is asking the person: wait as long as they take.
      outcome = answer->wait(std::nullopt, proceed);
    } else if (!dirty_) {
      return timedOut();
    } else if (firstWait) {
      firstWait = false;
      outcome = answer->wait(timings_.again, proceed);
    } else if (host_.askKeepWaiting(label)) {
      outcome = answer->wait(timings_.again, proceed);
    } else {
      return timedOut();
    }
  }
}

bool ExitGuard::onCloseRequested(const std::string& label) {
  trace("WindowEvent::CloseRequested label=" + label);
  // Only the main window is guarded, and once the gate is decided, the close that the guard issues
  // itself passes straight through.
  if (label != "main" || gate_.decided) return true;
  // exchange sets flushing and returns its old value, so only one request at a time starts a flush
  // and any others are refused.
  if (gate_.flushing.exchange(true)) {
    trace("CloseRequested while flushing label=" + label + ", ignored");
    return false;
  }
  host_.runInBackground([this, label] {
    // The window may have closed while the task was queued; then nothing is flushed and nothing is
    // closed.
    if (host_.windowExists(label)) {
      if (flush(label)) {
        gate_.decided = true;
        host_.closeWindow(label);
      } else {
        trace("CloseRequested cancelled label=" + label);
      }
    }
    // Cleared last, whatever the outcome, so a later request can start a new flush.
    gate_.flushing = false;
  });
  return false;
}

bool ExitGuard::onExitRequested(int code) {
  trace("RunEvent::ExitRequested code=" + std::to_string(code));
  if (gate_.decided) {
    trace("ExitRequested after the decision, allow exit");
    return true;
  }
  if (gate_.flushing.exchange(true)) {
    trace("ExitRequested while flushing, ignored");
    return false;
  }
  host_.runInBackground([this] {
    // Without a main window there is no page to ask, so the exit goes ahead at once.
    if (!host_.windowExists("main") || flush("main")) {
      trace("ExitRequested flush done, calling app.exit(0)");
      // Set before exitApp, so the exit request that the call raises is allowed straight away.
      gate_.decided = true;
      host_.exitApp(0);
    } else {
      trace("ExitRequested cancelled by the person");
    }
    gate_.flushing = false;
  });
  return false;
}

void registerFlushCommands(CommandTable& table, ExitGuard& guard) {
  table.add("set_dirty", CommandMode::Sync, [&guard](const CommandCall& call) -> CommandResult {
    // flush reads this only after a timeout, to choose between going ahead and waiting longer.
    guard.dirty() = argBool(call, "dirty");
    return Json(nullptr);
  });
  table.add("flush_hold", CommandMode::Sync, [&guard](const CommandCall& call) -> CommandResult {
    const std::uint32_t id = argU32(call, "id");
    // After this, flush waits for this id without any time limit.
    guard.registry().hold(id);
    guard.trace("flush_hold id=" + std::to_string(id));
    return Json(nullptr);
  });
  table.add("flush_complete", CommandMode::Sync, [&guard](const CommandCall& call) -> CommandResult {
    const std::uint32_t id = argU32(call, "id");
    // A missing proceed means go ahead.
    const bool proceed = argOptionalBool(call, "proceed").value_or(true);
    if (guard.registry().complete(id, proceed))
      guard.trace("flush_complete id=" + std::to_string(id));
    else
      guard.trace("flush_complete id=" + std::to_string(id) + " (no pending entry)");
    return Json(nullptr);
  });
}

}  // namespace orbel::shell
