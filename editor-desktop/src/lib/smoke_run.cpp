#include "lib/smoke_run.h"

#include <csignal>
#include <cstdlib>
#include <iostream>

namespace orbel::shell {

namespace {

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

// Collects the menu actions that keys pressed on the keyboard bring, and keeps them from
// the editor (whose Open would show a dialog over the rest of the run).
constexpr const char* kSmokeKeysScript = R"JS(
(() => {
  const keys = [];
  const deliver = window.__orbelEmit;
  window.__orbelEmit = (event, payload) => {
    if (event === 'menu://action') keys.push(payload);
    else if (deliver) deliver(event, payload);
  };
  window.__smokeKeys = keys;
  window.webkit.messageHandlers.orbelReport.postMessage(JSON.stringify({ keysReady: true }));
})();
)JS";

// The native dialogs, answered by the test driver from the keyboard: Return in the save
// dialog, a typed path in the open dialog, Escape to cancel. Each step tells the driver
// through the shell's log which dialog is coming.
constexpr const char* kSmokeDialogScript = R"JS(
(async (openPath) => {
  const report = (o) => window.webkit.messageHandlers.orbelReport.postMessage(JSON.stringify(o));
  const call = (command, args) => window.webkit.messageHandlers.orbel.postMessage({ command, args });
  const filters = [{ name: 'Orbel scene', extensions: ['orb', 'glb'] }];
  const r = {};
  const step = async (name, command, args) => {
    report({ dialogStep: name });
    try { r[name] = await call(command, args); } catch (e) { r[name] = 'error: ' + String(e && e.message || e); }
  };
  await step('saved', 'show_save_dialog', { title: 'Smoke save', defaultName: 'smoke-scene.orb', filters });
  await step('opened', 'show_open_dialog', { title: 'Smoke open', filters });
  await step('cancelled', 'show_open_dialog', { title: 'Smoke cancel', filters });
  report({ dialogs: r });
})
)JS";

// The page's side of the flush for the smoke run, with unsaved work: the first two
// requests (a termination signal, then closing the window) are cancelled, the third is
// answered with proceed after a wait longer than the shell's first time limit, while the
// id is held.
constexpr const char* kSmokeFlushScript = R"JS(
(async () => {
  const report = (o) => window.webkit.messageHandlers.orbelReport.postMessage(JSON.stringify(o));
  const call = (command, args) => window.webkit.messageHandlers.orbel.postMessage({ command, args });
  let asked = 0;
  window.__orbelFlush = async (id) => {
    asked += 1;
    await call('flush_hold', { id });
    if (asked < 3) {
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


// Saves 32 MiB files of one repeated byte to the path, one after the other, for ever.
constexpr const char* kSaveSmokeScript = R"JS(
(async (path) => {
  const report = (o) => window.webkit.messageHandlers.orbelReport.postMessage(JSON.stringify(o));
  for (let n = 1; ; n++) {
    const body = new Uint8Array(32 << 20).fill((n % 250) + 1);
    const res = await fetch('/__shell/write_binary_file', {
      method: 'POST',
      headers: { 'content-type': 'application/octet-stream', 'x-orbel-path': encodeURIComponent(path) },
      body,
    });
    if (!res.ok) { report({ saveError: await res.text() }); return; }
    report({ saved: n });
  }
})
)JS";

// The file the driver picks in the open dialog.
std::string smokeOpenPath() {
  const char* path = std::getenv("ORBEL_SMOKE_OPEN_PATH");
  return path ? path : "";
}

// What the documentation window shows, once its page has routed.
constexpr const char* kDocsProbeScript = R"JS(
(async () => {
  await new Promise((r) => setTimeout(r, 300));
  const shown = [...document.querySelectorAll('article[data-page]')].find((a) => !a.hidden);
  window.webkit.messageHandlers.orbelReport.postMessage(JSON.stringify({ docsPage: {
    hash: location.hash, page: shown ? shown.dataset.page : null,
    heading: shown ? shown.querySelector('h1').textContent : null, path: location.pathname } }));
})();
)JS";

// docs_open from the editor's page: two good references and a bad one.
constexpr const char* kDocsOpenScript = R"JS(
(async () => {
  const call = (command, args) => window.webkit.messageHandlers.orbel.postMessage({ command, args });
  const out = [];
  for (const page of ['viewport/selecting', 'reference', 'Reference']) {
    try { out.push(await call('docs_open', { page })); } catch (e) { out.push(String(e && e.message || e)); }
  }
  // The diagnostics and update commands answer through the real bridge too.
  const answers = {};
  for (const [command, args] of [['get_build_info', {}], ['get_telemetry_config', {}], ['update_check', { manual: true }],
                                 ['update_install', {}], ['update_open', { page: 'elsewhere' }]]) {
    try { answers[command] = await call(command, args); } catch (e) { answers[command] = 'error: ' + String(e && e.message || e); }
  }
  window.webkit.messageHandlers.orbelReport.postMessage(JSON.stringify({ docsOpens: out, answers }));
})();
)JS";

// Links that must not take the window away: a web page, mail, a local file.
constexpr const char* kDocsLinksScript = R"JS(
(async () => {
  for (const href of ['https://www.khronos.org/gltf/', 'mailto:help@example.com', 'file:///etc/hostname']) {
    const a = document.createElement('a');
    a.href = href;
    document.body.appendChild(a);
    a.click();
    await new Promise((r) => setTimeout(r, 500));
  }
  window.webkit.messageHandlers.orbelReport.postMessage(JSON.stringify({ afterLinks: location.href }));
})();
)JS";

}  // namespace

std::shared_ptr<Json> startDocsSmokeRun(Platform& platform) {
  Platform* p = &platform;
  auto out = std::make_shared<Json>(Json::object());
  (*out)["outside"] = Json::array();
  p->setOutsideOpener([out](const std::string& url) { (*out)["outside"].push_back(url); });
  p->onPageLoaded([p, out](const std::string& label) {
    if (label == "main" && !out->contains("mainLoaded")) {
      (*out)["mainLoaded"] = true;
      std::cerr << "[orbel] smoke-docs: open the help menu" << std::endl;
    } else if (label == "docs") {
      p->evaluateScript("docs", kDocsProbeScript);
    }
  });
  p->onPageReport([p, out](const std::string& report) {
    Json part = Json::parse(report, nullptr, false);
    if (!part.is_object()) return;
    if (part.contains("docsPage")) {
      (*out)["docsPages"].push_back(part["docsPage"]);
      if ((*out)["docsPages"].size() == 1) {
        auto [w, h] = p->innerSize("docs");
        (*out)["docsSize"] = {w, h};
        p->requestResize("docs", 300, 200);
        p->after(500, [p, out] {
          auto [rw, rh] = p->innerSize("docs");
          (*out)["docsAfterShrink"] = {rw, rh};
          p->evaluateScript("main", kDocsOpenScript);
        });
      } else {
        std::cerr << "[orbel] smoke-docs: count the windows" << std::endl;
        p->after(1500, [p] { p->evaluateScript("docs", kDocsLinksScript); });
      }
      return;
    }
    if (part.contains("docsOpens")) {
      (*out)["docsOpens"] = part["docsOpens"];
      (*out)["answers"] = part["answers"];
      // The window was open, so only its hash changed: the probe is run by hand.
      p->after(800, [p] { p->evaluateScript("docs", kDocsProbeScript); });
      return;
    }
    if (part.contains("afterLinks")) {
      (*out)["afterLinks"] = part["afterLinks"];
      p->quit(0);
    }
  });
  p->after(120000, [p]() {
    std::cerr << "[orbel] smoke-docs: the documentation window never reported\n";
    p->quit(1);
  });
  return out;
}

std::shared_ptr<Json> startSmokeRun(Platform& platform, const std::string& label) {
  Platform* p = &platform;
  auto out = std::make_shared<Json>(Json::object());
  p->onPageLoaded([p](const std::string& loaded) { p->evaluateScript(loaded, kSmokeScript); });
  p->onPageReport([p, label, out](const std::string& report) {
    Json part = Json::parse(report, nullptr, false);
    if (!part.is_object()) part = Json{{"unreadableReport", report}};
    if (part.contains("event")) {
      // The page saw the event the shell emitted (later events are the keys' business).
      // Next: shortcuts from the keyboard, pressed by the test driver once asked.
      if (out->contains("echoedEvent")) return;
      (*out)["echoedEvent"] = part;
      p->evaluateScript(label, kSmokeKeysScript);
      return;
    }
    if (part.contains("keysReady")) {
      std::cerr << "[orbel] smoke: press keys" << std::endl;
      p->after(5000, [p, label] {
        p->evaluateScript(label,
                          "window.webkit.messageHandlers.orbelReport.postMessage(JSON.stringify({ keys: "
                          "window.__smokeKeys }));");
      });
      return;
    }
    if (part.contains("keys")) {
      (*out)["keys"] = part["keys"];
      p->evaluateScript(label, std::string("(") + kSmokeDialogScript + ")(" + Json(smokeOpenPath()).dump() + ");");
      return;
    }
    if (part.contains("dialogStep")) {
      std::cerr << "[orbel] smoke: dialog " << part["dialogStep"].get<std::string>() << std::endl;
      return;
    }
    if (part.contains("dialogs")) {
      (*out)["dialogs"] = part["dialogs"];
      // Then the exit guard: a termination signal and a window close with unsaved work.
      p->evaluateScript(label, kSmokeFlushScript);
      return;
    }
    if (part.contains("flushReady")) {
      ::raise(SIGTERM);
      return;
    }
    if (part.contains("flush")) {
      (*out)["flushes"].push_back(part);
      if (part["flush"] == 1) {
        p->after(300, [p, label] { p->closeWindow(label); });
      } else if (part["flush"] == 2) {
        p->after(300, [p, label, out] {
          (*out)["windowKeptAfterCancel"] = p->windowExists(label);
          ::raise(SIGTERM);
        });
      }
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
  p->after(120000, [p]() {
    std::cerr << "[orbel] smoke: the page never reported\n";
    p->quit(1);
  });
  return out;
}

void startSaveSmokeRun(Platform& platform, const std::string& path) {
  Platform* p = &platform;
  p->onPageLoaded([p, path](const std::string& loaded) {
    p->evaluateScript(loaded, std::string("(") + kSaveSmokeScript + ")(" + Json(path).dump() + ");");
  });
  p->onPageReport([](const std::string& report) {
    Json part = Json::parse(report, nullptr, false);
    if (part.is_object() && part.contains("saved")) std::cerr << "[orbel] smoke-save: saved " << part["saved"] << std::endl;
    if (part.is_object() && part.contains("saveError"))
      std::cerr << "[orbel] smoke-save: " << part["saveError"].get<std::string>() << std::endl;
  });
}

}  // namespace orbel::shell
