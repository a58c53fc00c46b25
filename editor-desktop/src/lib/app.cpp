#include "lib/app.h"

#include <pthread.h>

#include <csignal>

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
#include "sidetools/side_tools.h"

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
  const call = (command, args) => bridge.postMessage({ command, args });
  const fail = async (p) => { try { await p; return 'accepted'; } catch (e) { return String(e && e.message || e); } };
  // Bytes cross the channel both ways, to a path that needs percent-encoding.
  const path = '/tmp/orbel-smoke-' + Date.now() + '/neu/Szene \u00fc \u65e5.orb';
  const bytes = new Uint8Array([0, 1, 2, 255, 254, 80, 75, 3, 4]);
  const post = async (command, init) => {
    const res = await fetch('/__shell/' + command, { method: 'POST', ...init });
    if (!res.ok) throw new Error(await res.text());
    return res;
  };
  try {
    await post('write_binary_file', { body: bytes, headers: { 'content-type': 'application/octet-stream', 'x-orbel-path': encodeURIComponent(path) } });
    const back = new Uint8Array(await (await post('read_binary_file', { headers: { 'content-type': 'application/json' }, body: JSON.stringify({ path }) })).arrayBuffer());
    r.bytesRoundTrip = back.join(',') === bytes.join(',');
    r.fileSize = await call('file_size', { path });
  } catch (e) { r.bytesError = String(e && e.message || e); }
  r.missingRead = await fail(post('read_binary_file', { headers: { 'content-type': 'application/json' }, body: JSON.stringify({ path: path + '.missing' }) }));
  // The material compiler beside the executable, through the byte route.
  try {
    const source = 'material { name : smoke, shadingModel : unlit }\nfragment { void material(inout MaterialInputs material) { prepareMaterial(material); } }';
    const res = await post('compile_material', { headers: { 'content-type': 'application/json' }, body: JSON.stringify({ source, mode: 'preview' }) });
    r.compiledHead = String.fromCharCode(...new Uint8Array(await res.arrayBuffer()).slice(0, 8));
  } catch (e) { r.compileError = String(e && e.message || e); }
  r.jsonBody = await fail(call('write_binary_file', { path }));
  r.relativeRead = await fail(call('read_text_file', { path: 'notes.txt' }));
  // Shortcuts follow the project flag the page sends; an enabled one arrives as a menu action.
  const seen = [];
  const deliver = window.__orbelEmit;
  window.__orbelEmit = (event, payload) => { seen.push({ event, payload }); if (deliver) deliver(event, payload); };
  r.shortcutCount = (await call('menu_shortcuts', {})).length;
  r.saveWithoutProject = await call('menu_activate', { id: 'file.save' });
  await call('sync_window_menu', { items: [{ id: 'panel.hierarchy', title: 'Hierarchy', checked: true }], projectOpen: true });
  await call('set_window_menu_check', { id: 'panel.hierarchy', checked: false });
  r.saveWithProject = await call('menu_activate', { id: 'file.save' });
  r.notAShortcut = await fail(call('menu_activate', { id: 'edit.undo' }));
  await new Promise((res) => setTimeout(res, 200));
  r.menuEvents = seen;
  // Whatever the shell emits next is echoed back, so event delivery is checked too.
  window.__orbelEmit = (event, payload) => {
    if (deliver) deliver(event, payload);
    window.webkit.messageHandlers.orbelReport.postMessage(JSON.stringify({ event, payload }));
  };
  window.webkit.messageHandlers.orbelReport.postMessage(JSON.stringify(r));
})();
)JS";

// The page's side of the flush for the smoke run, with unsaved work: the first exit
// request is cancelled, the second is answered with proceed after a wait longer than the
// shell's first time limit, while the id is held.
constexpr const char* kSmokeFlushScript = R"JS(
(async () => {
  const report = (o) => window.webkit.messageHandlers.orbelReport.postMessage(JSON.stringify(o));
  const call = (command, args) => window.webkit.messageHandlers.orbel.postMessage({ command, args });
  let asked = 0;
  window.__orbelFlush = async (id) => {
    asked += 1;
    await call('flush_hold', { id });
    if (asked === 1) {
      await call('flush_complete', { id, proceed: false });
      report({ flush: asked, id, proceed: false });
      return;
    }
    await new Promise((res) => setTimeout(res, 2500));
    report({ flush: asked, id, proceed: true });
    await call('flush_complete', { id, proceed: true });
  };
  await call('set_dirty', { dirty: true });
  report({ flushReady: true });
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
  registerSideToolCommands(*ctx.commands, {});
  platform->onMenuClick([menu](const std::string& id) { menu->click(id); });
  platform->onCloseRequested([guard](const std::string& label) { return guard->onCloseRequested(label); });
  platform->onExitRequested([guard](int code) { return guard->onExitRequested(code); });
  platform->setAbout({ctx.config.productName, aboutVersionLine(ctx.config), "© 2026 Orbel Labs"});
  platform->attach(*ctx.assets, *ctx.commands);

  std::shared_ptr<Json> smokeOut;
  if (smoke) {
    Platform* p = platform.get();
    const std::string label = ctx.mainWindow.label;
    p->onPageLoaded([p](const std::string& loaded) { p->evaluateScript(loaded, kSmokeScript); });
    auto out = std::make_shared<Json>(Json::object());
    smokeOut = out;
    p->onPageReport([p, label, out](const std::string& report) {
      Json part = Json::parse(report, nullptr, false);
      if (!part.is_object()) part = Json{{"unreadableReport", report}};
      if (part.contains("event")) {
        // Second report: the page saw the event the shell emitted. Now the exit guard:
        // termination signals while the page holds unsaved work.
        (*out)["echoedEvent"] = part;
        p->evaluateScript(label, kSmokeFlushScript);
        return;
      }
      if (part.contains("flushReady")) {
        ::raise(SIGTERM);
        return;
      }
      if (part.contains("flush")) {
        (*out)["flushes"].push_back(part);
        // Still running after a cancelled flush: ask once more.
        if (part["proceed"] == false) p->after(300, [] { ::raise(SIGTERM); });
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
  const int code = platform->run();
  if (smokeOut) std::cout << smokeOut->dump() << std::endl;
  return code;
}

}  // namespace orbel::shell
