/*
 * Checks the menu model on three levels: the bar that buildMenuBar returns, the click routing of
 * MenuController, and the commands that registerMenuCommands adds to a CommandTable. FakeMenuHost
 * records every installed bar, check change, emitted action and shell-side action. It can also be
 * told to throw, so failure handling can be observed. itemsById flattens a bar into its clickable
 * items for counting and lookup. The MenuCommands fixture installs a first bar before registering
 * the commands that rebuild or query it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>

#include "lib/shell_log.h"
#include "menu/menu_model.h"

using namespace orbel::shell;

namespace {

class FakeMenuHost : public MenuHost {
 public:
  std::vector<std::vector<MenuNode>> installed;
  std::vector<std::pair<std::string, bool>> checks;
  std::vector<Json> emitted;
  std::vector<std::string> done;  // exit, fullscreen, focus, docs:<page>
  // Makes installMenu throw before recording, so a failed rebuild leaves installed unchanged.
  bool failInstall = false;
  // Makes page emits and the window and documentation actions throw; requestExit and setMenuCheck
  // ignore it.
  bool failOthers = false;

  void installMenu(const std::vector<MenuNode>& bar) override {
    if (failInstall) throw std::runtime_error("menu construction failed");
    installed.push_back(bar);
  }
  void setMenuCheck(const std::string& id, bool checked) override { checks.emplace_back(id, checked); }
  void emitMenuAction(const Json& payload) override {
    if (failOthers) throw std::runtime_error("page gone");
    emitted.push_back(payload);
  }
  void requestExit(int code) override { done.push_back("exit " + std::to_string(code)); }
  void toggleFullScreen() override {
    if (failOthers) throw std::runtime_error("no window");
    done.push_back("fullscreen");
  }
  void focusMainWindow() override {
    if (failOthers) throw std::runtime_error("no window");
    done.push_back("focus");
  }
  void openDocumentation(const std::optional<std::string>& page) override {
    if (failOthers) throw std::runtime_error("no docs");
    done.push_back("docs:" + page.value_or(""));
  }
};

// Every item of a built bar by id, and the labels of the top-level menus.
std::map<std::string, MenuNode> itemsById(const std::vector<MenuNode>& bar) {
  std::map<std::string, MenuNode> out;
  // Item and Check nodes are kept, and every node's children are walked, so items nested in
  // submenus are found. A repeated id keeps the last node seen.
  std::function<void(const std::vector<MenuNode>&)> walk = [&](const std::vector<MenuNode>& nodes) {
    for (const auto& n : nodes) {
      if (n.kind == MenuNode::Kind::Item || n.kind == MenuNode::Kind::Check) out[n.id] = n;
      walk(n.children);
    }
  };
  walk(bar);
  return out;
}

// Throws out_of_range naming the label when no top-level menu has it, which fails the test instead
// of reading past the bar.
const MenuNode& topMenu(const std::vector<MenuNode>& bar, const std::string& label) {
  for (const auto& m : bar)
    if (m.label == label) return m;
  throw std::out_of_range(label);
}

CommandCall call(std::string name, Json args = Json::object()) {
  CommandCall c;
  c.name = std::move(name);
  c.args = std::move(args);
  return c;
}

TEST(MenuBar, HasEveryMenuInOrderWithItsItems) {
  const auto bar = buildMenuBar(false, {}, false);
  std::vector<std::string> labels;
  for (const auto& m : bar) labels.push_back(m.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Orbel Editor", "File", "Edit", "Create", "View", "Window", "Help"}));
  // The third argument adds an Account menu, placed just before Help.
  const auto withAccount = buildMenuBar(false, {}, true);
  EXPECT_EQ(withAccount[withAccount.size() - 2].label, "Account");

  const auto& file = topMenu(bar, "File");
  EXPECT_EQ(file.id, "menu.file");
  std::vector<std::string> fileRows;
  // Separators become "sep", so the row layout is compared including its breaks.
  for (const auto& n : file.children) fileRows.push_back(n.kind == MenuNode::Kind::Separator ? "sep" : n.label);
  EXPECT_EQ(fileRows, (std::vector<std::string>{"New Project", "Open Scene…", "Import Scene…", "Export .orb…", "sep",
                                                "Save", "Save As…", "sep", "Close Project", "sep", "Close Window"}));
  EXPECT_EQ(file.children.back().standard, StandardItem::CloseWindow);

  const auto items = itemsById(bar);
  // 1 exit, 7 file, 4 edit, 31 create, 1 view, 1 window, 4 help.
  EXPECT_EQ(items.size(), 49u);
  std::size_t create = 0;
  // rfind with position 0 matches only at the start, so this counts ids beginning with "create.";
  // map keys are unique, so each id counts once.
  for (const auto& [id, n] : items) create += id.rfind("create.", 0) == 0;
  EXPECT_EQ(create, 31u);
  EXPECT_EQ(items.at("create.spline.ellipse").label, "Circle");
  EXPECT_EQ(items.at("help.check-updates").label, "Check for Updates…");
}

TEST(MenuBar, EnabledStateFollowsTheProjectFlag) {
  const auto closed = itemsById(buildMenuBar(false, {}, false));
  const auto open = itemsById(buildMenuBar(true, {}, false));
  std::size_t projectOnly = 0;
  for (const auto& [id, n] : closed) {
    // Only these two ids are enabled without a project and disabled with one. Any other item that
    // is disabled without a project counts as project-only and must be enabled once a project
    // opens. All the rest stay enabled either way.
    const bool onlyWithout = id == "file.new" || id == "create.empty-scene";
    const bool onlyWith = !onlyWithout && !n.enabled;
    projectOnly += onlyWith;
    if (onlyWithout) {
      EXPECT_TRUE(n.enabled) << id;
      EXPECT_FALSE(open.at(id).enabled) << id;
    } else if (onlyWith) {
      EXPECT_TRUE(open.at(id).enabled) << id;
    } else {
      EXPECT_TRUE(n.enabled && open.at(id).enabled) << id;
    }
  }
  // 39 of the 49 items in a bar without Account depend on an open project.
  EXPECT_EQ(projectOnly, 39u);
  for (const char* id : {"file.save", "file.export-orb", "file.close-project", "edit.undo", "create.primitive.sphere",
                         "create.new-state-machine", "window.reset-layout"})
    EXPECT_FALSE(closed.at(id).enabled) << id;
  for (const char* id : {"file.open", "file.import", "view.fullscreen", "app.exit", "help.documentation"})
    EXPECT_TRUE(closed.at(id).enabled && open.at(id).enabled) << id;
}

TEST(MenuBar, AcceleratorsOnlyOnTheShortcutItems) {
  // Built with a project open, so no accelerator is hidden by the project-only items.
  const auto items = itemsById(buildMenuBar(true, {}, false));
  std::map<std::string, std::string> accelerators;
  for (const auto& [id, n] : items)
    if (!n.accelerator.empty()) accelerators[id] = n.accelerator;
  EXPECT_EQ(accelerators, (std::map<std::string, std::string>{{"file.new", "CmdOrCtrl+N"},
                                                              {"file.open", "CmdOrCtrl+O"},
                                                              {"file.import", "CmdOrCtrl+I"},
                                                              {"file.export-orb", "CmdOrCtrl+Shift+E"},
                                                              {"file.save", "CmdOrCtrl+S"},
                                                              {"file.save-as", "CmdOrCtrl+Shift+S"},
                                                              {"view.fullscreen", "F11"}}));
}

TEST(MenuBar, ForwardedIdsAndClickActions) {
  EXPECT_EQ(forwardedMenuIds().size(), 52u);
  EXPECT_TRUE(forwardedMenuIds().count("view.toggle-devtools"));
  EXPECT_TRUE(forwardedMenuIds().count("account.sign-out"));
  // Shell-handled ids get their own actions, and the two help items both focus the window and
  // forward. Other known ids forward, while unknown or empty ids are ignored.
  const std::pair<const char*, MenuAction> cases[] = {
      {"app.exit", MenuAction::Exit},
      {"help.reference", MenuAction::OpenReference},
      {"help.documentation", MenuAction::OpenDocumentation},
      {"view.fullscreen", MenuAction::ToggleFullScreen},
      {"help.report-bug", MenuAction::FocusAndForward},
      {"help.check-updates", MenuAction::FocusAndForward},
      {"panel.hierarchy", MenuAction::Forward},
      {"create.effector.push-apart", MenuAction::Forward},
      {"view.toggle-devtools", MenuAction::Forward},
      {"file.delete-everything", MenuAction::Ignore},
      {"", MenuAction::Ignore},
  };
  for (const auto& [id, action] : cases) EXPECT_EQ(menuActionFor(id), action) << id;
}

TEST(MenuBar, AboutVersionLine) {
  AppConfig config;
  config.appVersion = "0.13.0";
  config.formatVersion = "0.72.0";
  config.buildCommit = "1a2b3c4d5e6f1a2b3c4d5e6f1a2b3c4d5e6f1a2b";
  // The 40-character build commit is cut to its first eight characters, "1a2b3c4d".
  EXPECT_EQ(aboutVersionLine(config), "0.13.0, format 0.72.0, build 1a2b3c4d");
}

class MenuCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installs the first bar before the commands exist, so host.installed starts with one entry;
    // the failure test relies on that count.
    menu.install();
    registerMenuCommands(table, menu);
  }
  CommandResult run(const std::string& name, Json args = Json::object()) { return table.dispatch(call(name, args)); }

  FakeMenuHost host;
  // Built from host, which is declared first so that it exists when the controller is made.
  MenuController menu{host};
  CommandTable table;
};

TEST_F(MenuCommands, ShortcutsComeInTableOrder) {
  // Compared as a JSON array, so the order of the shortcut table matters, not just its contents.
  EXPECT_EQ(std::get<Json>(run("menu_shortcuts")),
            Json::parse(R"([{"id":"file.new","accelerator":"CmdOrCtrl+N"},{"id":"file.open","accelerator":"CmdOrCtrl+O"},
              {"id":"file.import","accelerator":"CmdOrCtrl+I"},{"id":"file.export-orb","accelerator":"CmdOrCtrl+Shift+E"},
              {"id":"file.save","accelerator":"CmdOrCtrl+S"},{"id":"file.save-as","accelerator":"CmdOrCtrl+Shift+S"},
              {"id":"view.fullscreen","accelerator":"F11"}])"));
}

TEST_F(MenuCommands, ActivateRunsEnabledShortcutsOnly) {
  // Without a project, file.save is disabled, so activation answers false and nothing reaches the
  // page. edit.undo is an error because only the seven accelerator items are shortcuts.
  EXPECT_EQ(std::get<Json>(run("menu_activate", {{"id", "file.save"}})), false);
  EXPECT_TRUE(host.emitted.empty());
  EXPECT_EQ(std::get<CommandError>(run("menu_activate", {{"id", "edit.undo"}})).message,
            "menu_activate: edit.undo is not a menu shortcut");
  EXPECT_EQ(std::get<Json>(run("menu_activate", {{"id", "file.new"}})), true);

  // Opening a project through the sync command swaps the enabled states: save now runs and new
  // answers false.
  run("sync_window_menu", {{"items", Json::array()}, {"projectOpen", true}});
  EXPECT_EQ(std::get<Json>(run("menu_activate", {{"id", "file.save"}})), true);
  EXPECT_EQ(std::get<Json>(run("menu_activate", {{"id", "file.new"}})), false);
  // Each forwarded payload carries the id and source "menu".
  EXPECT_EQ(host.emitted, (std::vector<Json>{{{"id", "file.new"}, {"source", "menu"}},
                                             {{"id", "file.save"}, {"source", "menu"}}}));
  // Full screen is the shell's own: toggled, never sent to the page.
  EXPECT_EQ(std::get<Json>(run("menu_activate", {{"id", "view.fullscreen"}})), true);
  EXPECT_EQ(host.done, std::vector<std::string>{"fullscreen"});
  EXPECT_EQ(host.emitted.size(), 2u);
}

TEST_F(MenuCommands, SyncKeepsTheFlagWhenAbsentAndShowsPanelsOnlyWithAProject) {
  const Json panels = Json::array({{{"id", "panel.hierarchy"}, {"title", "Hierarchy"}, {"checked", true}},
                                   {{"id", "panel.timeline"}, {"title", "Timeline"}, {"checked", false}}});
  run("sync_window_menu", {{"items", panels}, {"projectOpen", true}});
  // Panel entries become Check items at the head of the Window menu, keeping their checked flag.
  auto window = topMenu(host.installed.back(), "Window");
  ASSERT_GE(window.children.size(), 2u);
  EXPECT_EQ(window.children[0].kind, MenuNode::Kind::Check);
  EXPECT_EQ(window.children[0].label, "Hierarchy");
  EXPECT_TRUE(window.children[0].checked);
  EXPECT_FALSE(window.children[1].checked);

  run("sync_window_menu", {{"items", panels}});  // flag absent: still open
  EXPECT_TRUE(menu.projectOpen());
  // The rebuilt menu still lists the panels because the project flag was kept.
  EXPECT_EQ(topMenu(host.installed.back(), "Window").children[0].id, "panel.hierarchy");

  run("set_window_menu_check", {{"id", "panel.timeline"}, {"checked", true}});
  // An id with no check item in the installed menu is dropped without reaching the host.
  run("set_window_menu_check", {{"id", "panel.unknown"}, {"checked", true}});
  EXPECT_EQ(host.checks, (std::vector<std::pair<std::string, bool>>{{"panel.timeline", true}}));

  run("sync_window_menu", {{"items", panels}, {"projectOpen", false}});
  // Closing the project rebuilds Window with no panel Check items.
  for (const auto& n : topMenu(host.installed.back(), "Window").children)
    EXPECT_NE(n.kind, MenuNode::Kind::Check);
  // The old menu's check items went with it.
  run("set_window_menu_check", {{"id", "panel.timeline"}, {"checked", false}});
  EXPECT_EQ(host.checks.size(), 1u);
}

TEST_F(MenuCommands, SyncFailuresAndBadArguments) {
  host.failInstall = true;
  // The host's exception text comes back unprefixed, and the failed install leaves only the bar
  // from SetUp recorded.
  EXPECT_EQ(std::get<CommandError>(run("sync_window_menu", {{"items", Json::array()}, {"projectOpen", true}})).message,
            "menu construction failed");
  EXPECT_EQ(host.installed.size(), 1u);
  // failInstall is still set, but the missing checked field stops the call during argument
  // decoding, naming the path items[0].checked.
  EXPECT_EQ(std::get<CommandError>(run("sync_window_menu", {{"items", {{{"id", "panel.x"}, {"title", "X"}}}}})).message,
            "invalid args `items[0].checked` for command `sync_window_menu`: invalid type: null, expected a boolean");
  EXPECT_EQ(std::get<CommandError>(run("menu_activate")).message,
            "invalid args `id` for command `menu_activate`: command menu_activate missing required key id");
}

TEST_F(MenuCommands, ClicksDoTheShellsOwnWorkOrForward) {
  // app.exit requests exit code 0. help.reference opens the reference page, while
  // help.documentation opens with no page, recorded as "docs:". help.report-bug focuses the window
  // then forwards, and an unknown id does nothing.
  menu.click("app.exit");
  menu.click("help.reference");
  menu.click("help.documentation");
  menu.click("help.report-bug");
  menu.click("panel.materials");
  menu.click("no.such.item");
  EXPECT_EQ(host.done, (std::vector<std::string>{"exit 0", "docs:reference", "docs:", "focus"}));
  EXPECT_EQ(host.emitted, (std::vector<Json>{{{"id", "help.report-bug"}, {"source", "menu"}},
                                             {{"id", "panel.materials"}, {"source", "menu"}}}));

  // Failures are logged and the click still forwards where it should.
  host.failOthers = true;
  menu.click("help.check-updates");
  menu.click("view.fullscreen");
  // shellLog() is shared across tests, so only the last three entries are checked. The first two
  // are the failed focus and failed emit from help.check-updates, and the last is the failed
  // full-screen toggle.
  const auto log = shellLog().entries();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[log.size() - 3].message, "failed to focus the editor window: no window");
  EXPECT_EQ(log[log.size() - 2].message, "failed to emit menu://action: page gone");
  EXPECT_EQ(log[log.size() - 1].message, "failed to toggle full screen: no window");
}

}  // namespace
