/*
 * Runs the desktop shell from start to exit. It reads a few flags, then builds the config,
 * embedded assets and command table on a helper thread with a large stack. After that it starts
 * the platform, fills the command table, wires menu, close and exit callbacks to the
 * process-lifetime MenuController and ExitGuard, and optionally starts a smoke run. It then
 * creates the main window, installs the menu and runs the event loop. ShellUpdateHost lets the
 * updater share the ExitGuard's gate flags, so an install and a quit never flush at the same time.
 */
#include "lib/app.h"

#include <pthread.h>
#include <spawn.h>
#include <unistd.h>


#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "assets/asset_table.h"
#include "commands/command_table.h"
#include "diagnostics/diagnostics.h"
#include "files/file_commands.h"
#include "flush/flush.h"
#include "lib/app_config.h"
#include "lib/shell_log.h"
#include "lib/smoke_run.h"
#include "lib/startup_file.h"
#include "menu/menu_model.h"
#include "platform/platform.h"
#include "sidetools/side_tools.h"
#include "updates/updates.h"

namespace orbel::shell {

namespace {

// Written only by buildContext on the helper thread and read after the join. mainWindow is never
// assigned, so it keeps WindowConfig's defaults.
struct AppContext {
  AppConfig config;
  WindowConfig mainWindow;
  std::unique_ptr<AssetTable> assets;
  std::unique_ptr<CommandTable> commands;
};

// Has the pthread start-routine signature. The argument must point to an AppContext, and the
// result travels through it, so the return value is always nullptr. Only the build-value commands
// are registered here; the rest are added in runApp once the platform exists.
void* buildContext(void* out) {
  auto* ctx = static_cast<AppContext*>(out);
  ctx->config = buildAppConfig();
  ctx->assets = std::make_unique<AssetTable>(embeddedAssets());
  ctx->commands = std::make_unique<CommandTable>();
  registerAppCommands(*ctx->commands, ctx->config);
  return nullptr;
}

// Building the context walks large generated tables, so it gets a roomy stack of its own.
bool buildContextOnBigStack(AppContext& ctx) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_t thread;
  // 8u << 20 is 8,388,608 bytes (8 MiB). Because of the &&, no thread is created if the stack size
  // cannot be set.
  const bool ok = pthread_attr_setstacksize(&attr, 8u << 20) == 0 &&
                  pthread_create(&thread, &attr, &buildContext, &ctx) == 0;
  // The attribute object may be destroyed once pthread_create has used it; this happens on both
  // the success and failure paths.
  pthread_attr_destroy(&attr);
  if (!ok) return false;
  // Blocks until the context is fully built, so everything runApp reads from ctx afterwards is
  // complete.
  pthread_join(thread, nullptr);
  return true;
}

// Installing an update goes through the same exit protection as quitting.
class ShellUpdateHost final : public UpdateHost {
 public:
  // Keeps references only; runApp never deletes the guard and keeps the platform until it returns.
  ShellUpdateHost(Platform& platform, ExitGuard& guard) : platform_(platform), guard_(guard) {}

  bool exitFlushing() override { return guard_.gate().flushing.load(); }

  bool flushForInstall() override {
    // exchange returns the previous value. If a close or exit flush already holds the flag, the
    // install gets false instead of starting a second flush.
    if (guard_.gate().flushing.exchange(true)) return false;
    // With no main window there is nothing to save, so the install proceeds without flushing.
    const bool proceed = !platform_.windowExists("main") || guard_.flush("main");
    guard_.gate().flushing = false;
    return proceed;
  }

  void install(const std::string& installerPath) override {
    // Set before spawning and reset if the spawn fails, so the flag stays true only when exitApp
    // is about to run.
    guard_.gate().decided = true;
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>(installerPath.c_str()), nullptr};
    // posix_spawn returns its error number rather than setting errno, hence strerror(failed). The
    // child gets this process's environment and the installer path as argv[0].
    const int failed = ::posix_spawn(&pid, installerPath.c_str(), nullptr, nullptr, argv, environ);
    if (failed != 0) {
      guard_.gate().decided = false;
      throw std::runtime_error(std::strerror(failed));
    }
    platform_.exitApp(0);
  }

  void emitProgress(std::uint64_t received, std::optional<std::uint64_t> total) override {
    // total becomes JSON null when the download size is unknown.
    Json payload{{"received", received}, {"total", total ? Json(*total) : Json(nullptr)}};
    Platform* p = &platform_;
    // The emit is scheduled through after with zero delay rather than sent directly; payload is
    // captured by value so it outlives this call.
    p->after(0, [p, payload] { p->emit("main", "update://progress", payload); });
  }

  void openOutside(const std::string& url) override { platform_.openOutside(url); }

 private:
  Platform& platform_;
  ExitGuard& guard_;
};

// Splits on commas and drops empty pieces, without trimming spaces. Example: "a,,b," gives "a"
// (comma at 1), skips "" (comma at 2), gives "b" (comma at 4), then start 5 equals the size, find
// returns npos, and the empty tail is skipped, so the result is {"a","b"}. An empty text gives an
// empty vector.
std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!item.empty()) out.push_back(item);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

}  // namespace

// Unrecognised arguments are ignored in this scan; the first non-option argument is picked up
// later as the startup file.
int runApp(int argc, char** argv) {
  bool smoke = false;
  bool smokeDocs = false;
  std::optional<std::string> saveSmokeTarget;
  for (int i = 1; i < argc; ++i) {
    // Returns before anything else is built, whatever flags came earlier.
    if (std::strcmp(argv[i], "--version") == 0) {
      const AppConfig config = buildAppConfig();
      std::cout << "orbel-editor " << config.appVersion << " (scene format " << config.formatVersion << ")\n";
      return 0;
    }
    if (std::strcmp(argv[i], "--smoke") == 0) smoke = true;
    if (std::strcmp(argv[i], "--smoke-docs") == 0) smokeDocs = true;
    // 13 is the length of "--smoke-save=", so the target is the rest of the argument; a later
    // occurrence replaces an earlier one.
    if (std::strncmp(argv[i], "--smoke-save=", 13) == 0) saveSmokeTarget = std::string(argv[i] + 13);
  }

  AppContext ctx;
  // The context is built before the platform starts; its config is used in the error messages
  // below.
  if (!buildContextOnBigStack(ctx)) {
    std::cerr << "unable to create thread with 8MiB stack\n";
    return 1;
  }

  auto platform = makePlatform();
  if (auto error = platform->init(argc, argv)) {
    std::cerr << "error while building " << ctx.config.shellPackage << ": " << *error << '\n';
    return 1;
  }
  // An empty asset table means there is no page to load, so start-up stops here.
  if (ctx.assets->size() == 0) {
    std::cerr << "error while building " << ctx.config.shellPackage
              << ": the executable carries no user interface\n";
    return 1;
  }
  // The menu state and the exit guard live as long as the process: background flushes
  // may still be finishing while the event loop winds down.
  auto* menu = new MenuController(*platform);
  auto* guard = new ExitGuard(*platform);
  // Every command group is registered before attach hands the table to the platform.
  registerFileCommands(*ctx.commands, *platform);
  registerMenuCommands(*ctx.commands, *menu);
  registerFlushCommands(*ctx.commands, *guard);
  registerDocsCommands(*ctx.commands, *platform);
  registerSideToolCommands(*ctx.commands, {});
  // Read after the toolkit has taken its own options out of argv.
  std::error_code cwdError;
  // The error_code overload does not throw; on failure it yields an empty path, and relative
  // arguments are then joined onto an empty folder.
  const std::string cwd = std::filesystem::current_path(cwdError).string();
  std::optional<std::string> startupFile =
      startupFileFromArgs(std::vector<std::string>(argv + 1, argv + argc), cwd);
  if (startupFile) shellLog().write("info", "opening " + *startupFile + " at start");
  registerStartupCommands(*ctx.commands, std::move(startupFile));
  // The crash-report choice is read before the first event, and the reporter lives as
  // long as the process so a crash at any point finds it.
  DiagnosticsSettings diagnosticsSettings{ctx.config.appIdentifier, ctx.config.appVersion, ctx.config.formatVersion,
                                          ctx.config.buildCommit, ORBEL_CRASH_REPORT_DSN, std::nullopt};
#ifdef ORBEL_STALENESS_SOURCE_DIR
  // Without this macro, sourceDir keeps the std::nullopt given in the initializer above.
  diagnosticsSettings.sourceDir = ORBEL_STALENESS_SOURCE_DIR;
#endif
  // Never deleted, like the menu and guard, so the crash handlers installed next can always reach
  // the reporter.
  auto* diagnostics = new Diagnostics(std::move(diagnosticsSettings), processEnvironment(), std::cerr);
  diagnostics->startUp();
  installCrashHandlers(diagnostics->reporter());
  registerDiagnosticsCommands(*ctx.commands, *diagnostics);
  UpdateConfig updates;
  updates.baseAddress = ORBEL_UPDATE_BASE_ADDRESS;
  updates.publicKey = ORBEL_UPDATE_PUBLIC_KEY;
  // The build value is a comma-separated list; see splitList for how empty entries are dropped.
  updates.offeredPlatforms = splitList(ORBEL_UPDATE_PLATFORMS);
  updates.currentVersion = ctx.config.appVersion;
  updates.downloadPage = ORBEL_DOWNLOAD_PAGE;
  updates.makerSite = ORBEL_MAKER_SITE;
  auto* updateHost = new ShellUpdateHost(*platform, *guard);
  // release() gives up the unique_ptr, so the client lives for the whole process alongside the
  // Updater that holds a reference to it.
  auto* http = makeCurlClient().release();
  auto* updater = new Updater(updates, *http, *updateHost);
  registerUpdateCommands(*ctx.commands, *updater);
  // The callbacks capture raw pointers, which stay valid because these objects are never freed.
  platform->onMenuClick([menu](const std::string& id) { menu->click(id); });
  platform->onCloseRequested([guard](const std::string& label) { return guard->onCloseRequested(label); });
  platform->onExitRequested([guard](int code) { return guard->onExitRequested(code); });
  platform->setAbout({ctx.config.productName, aboutVersionLine(ctx.config), "© 2026 Orbel Labs"});
  platform->attach(*ctx.assets, *ctx.commands);

  // If both --smoke and --smoke-docs are given, the docs run's report is the one kept and printed.
  std::shared_ptr<Json> smokeOut;
  if (smoke) smokeOut = startSmokeRun(*platform, ctx.mainWindow.label);
  if (smokeDocs) smokeOut = startDocsSmokeRun(*platform);
  if (saveSmokeTarget) startSaveSmokeRun(*platform, *saveSmokeTarget);

  shellLog().write("info", "starting " + ctx.config.productName + " " + ctx.config.appVersion);
  // The window is created before the menu is installed; if install throws, start-up ends with code
  // 1.
  platform->createWindow(ctx.mainWindow);
  try {
    menu->install();
  } catch (const std::exception& e) {
    std::cerr << "error while building " << ctx.config.shellPackage << ": " << e.what() << '\n';
    return 1;
  }
  // Blocks until the event loop ends and returns the exit code it was given.
  const int code = platform->run();
  // Pending crash reports get at most 2 seconds before the process ends.
  diagnostics->reporter().flush(std::chrono::seconds(2));
  // The smoke report goes to standard output after the crash-report flush, while log lines go to
  // standard error.
  if (smokeOut) std::cout << smokeOut->dump() << std::endl;
  return code;
}

}  // namespace orbel::shell
