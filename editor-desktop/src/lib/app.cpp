#include "lib/app.h"

#include <pthread.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "assets/asset_table.h"
#include "commands/command_table.h"
#include "files/file_commands.h"
#include "flush/flush.h"
#include "lib/app_config.h"
#include "lib/shell_log.h"
#include "menu/menu_model.h"
#include "platform/platform.h"

namespace orbel::shell {

namespace {

struct AppContext {
  AppConfig config;
  WindowConfig mainWindow;
  std::unique_ptr<AssetTable> assets;
  std::unique_ptr<CommandTable> commands;
};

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
  const bool ok = pthread_attr_setstacksize(&attr, 8u << 20) == 0 &&
                  pthread_create(&thread, &attr, &buildContext, &ctx) == 0;
  pthread_attr_destroy(&attr);
  if (!ok) return false;
  pthread_join(thread, nullptr);
  return true;
}

// A page-side check for the automated smoke run: waits for the start screen, calls one
// command and an unknown one, and reports what it saw.
constexpr const char* kSmokeScript = R"JS(
(async () => {
  const want = 'Drop a .glb, .gltf, .orb or .orbelproject file here \u2014 or use File \u2192 Open';
  const deadline = Date.now() + 60000;
  while (!document.body.innerText.includes(want) && Date.now() < deadline)
    await new Promise((r) => setTimeout(r, 100));
  const r = { startScreen: document.body.innerText.includes(want), title: document.title };
  const bridge = window.webkit.messageHandlers.orbel;
  try { r.version = await bridge.postMessage({ command: 'get_app_version', args: {} }); }
  catch (e) { r.versionError = String(e && e.message || e); }
  try { await bridge.postMessage({ command: 'no_such_command', args: {} }); r.unknownCommand = 'accepted'; }
  catch (e) { r.unknownCommand = String(e && e.message || e); }
  r.statusVersion = (document.querySelector('[data-testid=app-version]') || {}).textContent || null;
  r.eventSink = typeof window.__orbelEmit === 'function';
  // Whatever the shell emits next is echoed back, so event delivery is checked too.
  const deliver = window.__orbelEmit;
  window.__orbelEmit = (event, payload) => {
    if (deliver) deliver(event, payload);
    window.webkit.messageHandlers.orbelReport.postMessage(JSON.stringify({ event, payload }));
  };
  window.webkit.messageHandlers.orbelReport.postMessage(JSON.stringify(r));
})();
)JS";

}  // namespace

int runApp(int argc, char** argv) {
  bool smoke = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      const AppConfig config = buildAppConfig();
      std::cout << "orbel-editor " << config.appVersion << " (scene format " << config.formatVersion << ")\n";
      return 0;
    }
    if (std::strcmp(argv[i], "--smoke") == 0) smoke = true;
  }

  AppContext ctx;
  if (!buildContextOnBigStack(ctx)) {
    std::cerr << "unable to create thread with 8MiB stack\n";
    return 1;
  }

  auto platform = makePlatform();
  if (auto error = platform->init(argc, argv)) {
    std::cerr << "error while building " << ctx.config.shellPackage << ": " << *error << '\n';
    return 1;
  }
  if (ctx.assets->size() == 0) {
    std::cerr << "error while building " << ctx.config.shellPackage
              << ": the executable carries no user interface\n";
    return 1;
  }
  // The menu state and the exit guard live as long as the process: background flushes
  // may still be finishing while the event loop winds down.
  auto* menu = new MenuController(*platform);
  auto* guard = new ExitGuard(*platform);
  registerFileCommands(*ctx.commands, *platform);
  registerMenuCommands(*ctx.commands, *menu);
  registerFlushCommands(*ctx.commands, *guard);
  platform->onMenuClick([menu](const std::string& id) { menu->click(id); });
  platform->onCloseRequested([guard](const std::string& label) { return guard->onCloseRequested(label); });
  platform->onExitRequested([guard](int code) { return guard->onExitRequested(code); });
  platform->setAbout({ctx.config.productName, aboutVersionLine(ctx.config), "© 2026 Orbel Labs"});
  platform->attach(*ctx.assets, *ctx.commands);

  if (smoke) {
    Platform* p = platform.get();
    const std::string label = ctx.mainWindow.label;
    p->onPageLoaded([p](const std::string& loaded) { p->evaluateScript(loaded, kSmokeScript); });
    auto out = std::make_shared<Json>(Json::object());
    p->onPageReport([p, label, out](const std::string& report) {
      Json part = Json::parse(report, nullptr, false);
      if (!part.is_object()) part = Json{{"unreadableReport", report}};
      if (part.contains("event")) {
        // Second report: the page saw the event the shell emitted.
        (*out)["echoedEvent"] = part;
        std::cout << out->dump() << std::endl;
        p->quit(0);
        return;
      }
      out->update(part);
      auto [w, h] = p->innerSize(label);
      (*out)["innerSize"] = {w, h};
      // Asking for less than the minimum must leave the window at the minimum or more.
      p->requestResize(label, 640, 480);
      p->after(500, [p, label, out]() {
        auto [rw, rh] = p->innerSize(label);
        (*out)["afterShrink"] = {rw, rh};
        p->emit(label, "smoke://ping", Json{{"id", "file.open"}, {"source", "menu"}});
      });
    });
    p->after(90000, [p]() {
      std::cerr << "[orbel] smoke: the page never reported\n";
      p->quit(1);
    });
  }

  shellLog().write("info", "starting " + ctx.config.productName + " " + ctx.config.appVersion);
  platform->createWindow(ctx.mainWindow);
  try {
    menu->install();
  } catch (const std::exception& e) {
    std::cerr << "error while building " << ctx.config.shellPackage << ": " << e.what() << '\n';
    return 1;
  }
  return platform->run();
}

}  // namespace orbel::shell
