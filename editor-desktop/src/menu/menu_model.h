#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commands/command_table.h"
#include "lib/app_config.h"

namespace orbel::shell {

// The platform's own items the menu bar places; the platform gives them their usual
// behaviour (and labels, except where one is set).
enum class StandardItem { None, About, CloseWindow, Cut, Copy, Paste, SelectAll, Minimize, Maximize };

// One node of the menu bar as the platform renders it: a top-level menu or submenu with
// children, an item (plain or check), a standard item or a separator.
struct MenuNode {
  enum class Kind { Menu, Item, Check, Standard, Separator };
  Kind kind = Kind::Item;
  std::string id;  // item id; for menus the submenu id where it has one
  std::string label;
  std::string accelerator;  // "CmdOrCtrl+Shift+E", "F11" or empty
  bool enabled = true;
  bool checked = false;
  StandardItem standard = StandardItem::None;
  std::vector<MenuNode> children;
};

struct WindowMenuItem {
  std::string id;  // "panel.<panel type>"
  std::string title;
  bool checked = false;
};

struct MenuShortcut {
  std::string id;
  std::string accelerator;
};

// The seven items with accelerators, in the menu's order.
const std::vector<MenuShortcut>& menuShortcuts();
// Whether an item can be used with or without an open project.
bool menuItemEnabled(const std::string& id, bool projectOpen);
// Every id the shell passes on to the page when it does not handle it itself.
const std::set<std::string>& forwardedMenuIds();

// The whole menu bar; panel items appear only while a project is open.
std::vector<MenuNode> buildMenuBar(bool projectOpen, const std::vector<WindowMenuItem>& panels, bool accountActive);

// The About box's version line: "0.13.0, format 0.72.0, build 1a2b3c4d".
std::string aboutVersionLine(const AppConfig& config);

// What a click (or a shortcut) on an id does.
enum class MenuAction { Exit, OpenReference, OpenDocumentation, ToggleFullScreen, FocusAndForward, Forward, Ignore };
MenuAction menuActionFor(const std::string& id);

// What the menu needs from the platform. Every call comes on the main thread; a failure
// is thrown as std::runtime_error with the platform's text.
class MenuHost {
 public:
  virtual ~MenuHost() = default;
  // Replaces the application menu; the old one stays when this throws.
  virtual void installMenu(const std::vector<MenuNode>& bar) = 0;
  virtual void setMenuCheck(const std::string& id, bool checked) = 0;
  virtual void emitMenuAction(const Json& payload) = 0;
  virtual void requestExit(int code) = 0;
  virtual void toggleFullScreen() = 0;
  virtual void focusMainWindow() = 0;
  // The documentation window, on a page or its start page.
  virtual void openDocumentation(const std::optional<std::string>& page) = 0;
};

// The shell's menu state: the project-open flag the page last sent and the panel check
// items of the installed menu. Clicks and shortcuts go through it.
class MenuController {
 public:
  explicit MenuController(MenuHost& host, bool accountActive = false) : host_(host), accountActive_(accountActive) {}

  // Builds and installs the start-up menu: no project, no panels.
  void install();
  void sync(const std::vector<WindowMenuItem>& panels, std::optional<bool> projectOpen);
  void setCheck(const std::string& id, bool checked);
  // A click on a native item, by id.
  void click(const std::string& id);
  // A shortcut pressed in the page: false when its item is disabled now. Throws
  // std::invalid_argument for an id with no accelerator.
  bool activate(const std::string& id);
  bool projectOpen() const;

 private:
  MenuHost& host_;
  bool accountActive_;
  mutable std::mutex mutex_;
  bool projectOpen_ = false;
  std::set<std::string> checkIds_;
};

// Registers sync_window_menu, set_window_menu_check, menu_shortcuts and menu_activate.
void registerMenuCommands(CommandTable& table, MenuController& menu);

}  // namespace orbel::shell
