#include "menu/menu_model.h"

#include <functional>
#include <stdexcept>

#include "lib/shell_log.h"

namespace orbel::shell {

namespace {

using Kind = MenuNode::Kind;

MenuNode item(std::string label, std::string id) {
  MenuNode n;
  n.kind = Kind::Item;
  n.label = std::move(label);
  n.id = std::move(id);
  return n;
}

MenuNode separator() {
  MenuNode n;
  n.kind = Kind::Separator;
  return n;
}

// The label may stay empty; it is passed along unchanged with the StandardItem kind.
MenuNode standard(StandardItem which, std::string label = {}) {
  MenuNode n;
  n.kind = Kind::Standard;
  n.standard = which;
  n.label = std::move(label);
  return n;
}

MenuNode menu(std::string label, std::vector<MenuNode> children, std::string id = {}) {
  MenuNode n;
  n.kind = Kind::Menu;
  n.label = std::move(label);
  n.id = std::move(id);
  n.children = std::move(children);
  return n;
}

// The fixed part of the menu bar; the Window menu's panel items are added per build.
std::vector<MenuNode> fixedMenus(bool accountActive) {
  // The Window menu starts empty here; buildMenuBar fills it. Of the top-level menus, only File
  // carries an id.
  std::vector<MenuNode> bar = {
      menu("Orbel Editor", {standard(StandardItem::About, "About Orbel Editor"), separator(), item("Exit", "app.exit")}),
      menu("File",
           {item("New Project", "file.new"), item("Open Scene…", "file.open"), item("Import Scene…", "file.import"),
            item("Export .orb…", "file.export-orb"), separator(), item("Save", "file.save"),
            item("Save As…", "file.save-as"), separator(), item("Close Project", "file.close-project"), separator(),
            standard(StandardItem::CloseWindow, "Close Window")},
           "menu.file"),
      menu("Edit", {item("Undo", "edit.undo"), item("Redo", "edit.redo"), separator(), standard(StandardItem::Cut),
                    standard(StandardItem::Copy), standard(StandardItem::Paste), standard(StandardItem::SelectAll),
                    separator(), item("Duplicate", "edit.duplicate"), item("Duplicate Linked", "edit.duplicate-linked")}),
      menu("Create",
           {item("Empty Scene", "create.empty-scene"), separator(), item("Sphere", "create.primitive.sphere"),
            item("Cube", "create.primitive.cube"), item("Plane", "create.primitive.plane"),
            menu("Spline", {item("Rectangle", "create.spline.rectangle"), item("Circle", "create.spline.ellipse"),
                            item("Polygon", "create.spline.polygon"), item("Star", "create.spline.star")}),
            item("Text", "create.text"), separator(), item("Camera", "create.camera"),
            item("L-system", "create.lsystem"), item("Cloner", "create.cloner"), item("Extrude", "create.extrude"),
            menu("Effector", {item("Plain", "create.effector.plain"), item("Random", "create.effector.random"),
                              item("Step", "create.effector.step"), item("Curl", "create.effector.curl"),
                              item("Sound", "create.effector.sound"), item("Push Apart", "create.effector.push-apart")}),
            menu("Field", {item("Spherical", "create.field.sphere"), item("Linear", "create.field.linear"),
                           item("Box", "create.field.box"), item("Random", "create.field.random"),
                           item("Sound", "create.field.sound")}),
            menu("Deformer", {item("Bend", "create.deformer.bend")}),
            menu("Light", {item("Directional", "create.light.directional"), item("Point", "create.light.point"),
                           item("Spot", "create.light.spot")}),
            item("Environment", "create.environment"),
            menu("Tag", {item("Look at Camera", "create.tag.look-at-camera")}), separator(),
            item("New State Machine", "create.new-state-machine")}),
      menu("View", {item("Toggle Full Screen", "view.fullscreen")}),
      menu("Window", {}),
  };
  // The Account menu is added before Help, so Help is always last.
  if (accountActive)
    bar.push_back(menu("Account", {item("Account…", "account.open"), separator(), item("Sign Out…", "account.sign-out")}));
  bar.push_back(menu("Help", {item("Orbel Documentation", "help.documentation"), item("Orbel Reference", "help.reference"),
                              item("Report a Bug…", "help.report-bug"), separator(),
                              item("Check for Updates…", "help.check-updates")}));
  return bar;
}

// Depth-first. Only Item nodes reach f, but the children of every node are still walked, so items
// inside submenus are found and Check, Standard and Separator nodes are skipped.
void visitItems(const std::vector<MenuNode>& nodes, const std::function<void(const MenuNode&)>& f) {
  for (const auto& n : nodes) {
    if (n.kind == Kind::Item) f(n);
    visitItems(n.children, f);
  }
}

// Only Item nodes get rules; Check nodes keep their default enabled value. Example: "file.save"
// with no project open gets enabled = false and the accelerator "CmdOrCtrl+S".
void applyRules(std::vector<MenuNode>& nodes, bool projectOpen) {
  for (auto& n : nodes) {
    if (n.kind == Kind::Item) {
      n.enabled = menuItemEnabled(n.id, projectOpen);
      for (const auto& s : menuShortcuts())
        if (s.id == n.id) n.accelerator = s.accelerator;
    }
    applyRules(n.children, projectOpen);
  }
}

// rfind with position 0 only matches at the very start, so this is a prefix test.
bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

// The only ids that may be activated by menu_activate; built once on first use.
const std::vector<MenuShortcut>& menuShortcuts() {
  static const std::vector<MenuShortcut> table = {
      {"file.new", "CmdOrCtrl+N"},          {"file.open", "CmdOrCtrl+O"},         {"file.import", "CmdOrCtrl+I"},
      {"file.export-orb", "CmdOrCtrl+Shift+E"}, {"file.save", "CmdOrCtrl+S"},     {"file.save-as", "CmdOrCtrl+Shift+S"},
      {"view.fullscreen", "F11"},
  };
  return table;
}

// The order of the checks matters: "create.empty-scene" is tested before the "create." prefix
// rule, so it is enabled only without a project, while every other "create." id needs one. Ids not
// listed, such as "help.documentation", are always enabled.
bool menuItemEnabled(const std::string& id, bool projectOpen) {
  if (id == "file.new" || id == "create.empty-scene") return !projectOpen;
  static const std::set<std::string> projectOnly = {
      "file.export-orb", "file.save",      "file.save-as",         "file.close-project", "edit.undo",
      "edit.redo",       "edit.duplicate", "edit.duplicate-linked", "window.reset-layout"};
  if (projectOnly.count(id) || startsWith(id, "create.")) return projectOpen;
  return true;
}

// Built once from the fullest bar (project open, account menu shown) plus "view.toggle-devtools",
// which is in no menu. Panel ids vary per call and are not in this set; menuActionFor catches them
// by their "panel." prefix instead.
const std::set<std::string>& forwardedMenuIds() {
  static const std::set<std::string> ids = [] {
    std::set<std::string> out{"view.toggle-devtools"};
    visitItems(buildMenuBar(true, {}, true), [&](const MenuNode& n) { out.insert(n.id); });
    return out;
  }();
  return ids;
}

// Panels appear only while a project is open, and their separator only if there is at least one.
// Example: open with one panel gives Hierarchy, separator, Reset Layout, separator, Minimize,
// Maximize; closed gives the last four.
std::vector<MenuNode> buildMenuBar(bool projectOpen, const std::vector<WindowMenuItem>& panels, bool accountActive) {
  std::vector<MenuNode> bar = fixedMenus(accountActive);
  for (auto& m : bar) {
    if (m.label != "Window") continue;
    if (projectOpen) {
      for (const auto& p : panels) {
        MenuNode check;
        check.kind = Kind::Check;
        check.id = p.id;
        check.label = p.title;
        check.checked = p.checked;
        m.children.push_back(std::move(check));
      }
      if (!panels.empty()) m.children.push_back(separator());
    }
    m.children.push_back(item("Reset Layout", "window.reset-layout"));
    m.children.push_back(separator());
    m.children.push_back(standard(StandardItem::Minimize));
    m.children.push_back(standard(StandardItem::Maximize));
  }
  // Applied after the Window menu is filled, so Reset Layout also follows its project-only rule.
  applyRules(bar, projectOpen);
  return bar;
}

std::string aboutVersionLine(const AppConfig& config) {
  // Gives "<appVersion>, format <formatVersion>, build " followed by the first eight characters of
  // the commit, or the whole commit if it is shorter.
  return config.appVersion + ", format " + config.formatVersion + ", build " + config.buildCommit.substr(0, 8);
}

// The specific ids are tested first, so Exit, the help items and full screen never reach the
// generic Forward case, even though forwardedMenuIds also contains them. Ids matched by nothing
// are ignored.
MenuAction menuActionFor(const std::string& id) {
  if (id == "app.exit") return MenuAction::Exit;
  if (id == "help.reference") return MenuAction::OpenReference;
  if (id == "help.documentation") return MenuAction::OpenDocumentation;
  if (id == "view.fullscreen") return MenuAction::ToggleFullScreen;
  if (id == "help.report-bug" || id == "help.check-updates") return MenuAction::FocusAndForward;
  if (startsWith(id, "panel.") || forwardedMenuIds().count(id)) return MenuAction::Forward;
  return MenuAction::Ignore;
}

// Installs the bar with no panels and stores the project-open flag as false.
void MenuController::install() { sync({}, false); }

// A projectOpen of nullopt keeps the stored flag. The mutex is held only while reading and storing
// state, not while the bar is built and handed to host_.
void MenuController::sync(const std::vector<WindowMenuItem>& panels, std::optional<bool> projectOpen) {
  bool open;
  {
    std::lock_guard lock(mutex_);
    if (projectOpen) projectOpen_ = *projectOpen;
    open = projectOpen_;
  }
  const auto bar = buildMenuBar(open, panels, accountActive_);
  host_.installMenu(bar);
  std::set<std::string> ids;
  // Only the direct children of top-level menus are scanned, which is where buildMenuBar puts the
  // check items.
  for (const auto& m : bar)
    for (const auto& n : m.children)
      if (n.kind == Kind::Check) ids.insert(n.id);
  std::lock_guard lock(mutex_);
  checkIds_ = std::move(ids);
}

// Ids not among the check items of the last installed bar are dropped silently; the host is called
// outside the lock.
void MenuController::setCheck(const std::string& id, bool checked) {
  {
    std::lock_guard lock(mutex_);
    if (!checkIds_.count(id)) return;
  }
  host_.setMenuCheck(id, checked);
}

// Errors from the host are logged rather than allowed to leave this method, so a failing action
// does not break the platform's click callback.
void MenuController::click(const std::string& id) {
  auto logFailure = [](const std::string& what, const std::exception& e) {
    shellLog().write("error", what + ": " + e.what());
  };
  auto forward = [&] {
    try {
      host_.emitMenuAction(Json{{"id", id}, {"source", "menu"}});
    } catch (const std::exception& e) {
      logFailure("failed to emit menu://action", e);
    }
  };
  switch (menuActionFor(id)) {
    case MenuAction::Exit:
      host_.requestExit(0);
      break;
    case MenuAction::OpenReference:
      try {
        host_.openDocumentation(std::string("reference"));
      } catch (const std::exception& e) {
        logFailure("failed to open the Orbel Reference", e);
      }
      break;
    case MenuAction::OpenDocumentation:
      try {
        host_.openDocumentation(std::nullopt);
      } catch (const std::exception& e) {
        logFailure("failed to open the documentation window", e);
      }
      break;
    case MenuAction::ToggleFullScreen:
      try {
        host_.toggleFullScreen();
      } catch (const std::exception& e) {
        logFailure("failed to toggle full screen", e);
      }
      break;
    case MenuAction::FocusAndForward:
      try {
        host_.focusMainWindow();
      } catch (const std::exception& e) {
        logFailure("failed to focus the editor window", e);
      }
      // The event is forwarded even if focusing the window failed.
      forward();
      break;
    case MenuAction::Forward:
      forward();
      break;
    case MenuAction::Ignore:
      break;
  }
}

// Only ids in the shortcut table are accepted; any other id throws, and menu_activate turns that
// into a CommandError. A known but disabled id returns false without clicking. Example:
// "file.save" with no project gives false, and "edit.undo" throws.
bool MenuController::activate(const std::string& id) {
  bool known = false;
  for (const auto& s : menuShortcuts()) known = known || s.id == id;
  if (!known) throw std::invalid_argument("menu_activate: " + id + " is not a menu shortcut");
  if (!menuItemEnabled(id, projectOpen())) return false;
  click(id);
  return true;
}

bool MenuController::projectOpen() const {
  std::lock_guard lock(mutex_);
  return projectOpen_;
}

void registerMenuCommands(CommandTable& table, MenuController& menu) {
  table.add("sync_window_menu", CommandMode::Sync, [&menu](const CommandCall& call) -> CommandResult {
    std::vector<WindowMenuItem> panels;
    // Each item must be an object with a string id, a string title and a boolean checked;
    // otherwise argTypeError gets a path such as "items[2].title" and the value found, or null if
    // the field is missing.
    const Json& items = argArray(call, "items");
    for (std::size_t i = 0; i < items.size(); ++i) {
      const Json& it = items[i];
      const std::string key = "items[" + std::to_string(i) + "]";
      if (!it.is_object()) argTypeError(call, key, "struct WindowMenuItem", it);
      WindowMenuItem p;
      for (const char* field : {"id", "title"})
        if (!it.contains(field) || !it[field].is_string())
          argTypeError(call, key + "." + field, "a string", it.value(field, Json(nullptr)));
      if (!it.contains("checked") || !it["checked"].is_boolean())
        argTypeError(call, key + ".checked", "a boolean", it.value("checked", Json(nullptr)));
      p.id = it["id"].get<std::string>();
      p.title = it["title"].get<std::string>();
      p.checked = it["checked"].get<bool>();
      panels.push_back(std::move(p));
    }
    // If the page leaves projectOpen out, the stored flag is kept.
    const auto projectOpen = argOptionalBool(call, "projectOpen");
    try {
      menu.sync(panels, projectOpen);
    } catch (const std::runtime_error& e) {
      return CommandError{e.what()};
    }
    return Json(nullptr);
  });

  table.add("set_window_menu_check", CommandMode::Sync, [&menu](const CommandCall& call) -> CommandResult {
    const std::string id = argString(call, "id");
    const bool checked = argBool(call, "checked");
    // Returns null whether or not the id named an installed check item.
    menu.setCheck(id, checked);
    return Json(nullptr);
  });

  table.add("menu_shortcuts", CommandMode::Sync, [](const CommandCall&) -> CommandResult {
    Json out = Json::array();
    // Returns {id, accelerator} pairs in table order.
    for (const auto& s : menuShortcuts()) out.push_back({{"id", s.id}, {"accelerator", s.accelerator}});
    return out;
  });

  table.add("menu_activate", CommandMode::Sync, [&menu](const CommandCall& call) -> CommandResult {
    const std::string id = argString(call, "id");
    try {
      // true when the item was clicked, false when the rules kept it disabled.
      return Json(menu.activate(id));
    } catch (const std::invalid_argument& e) {
      return CommandError{e.what()};
    }
  });
}

}  // namespace orbel::shell
