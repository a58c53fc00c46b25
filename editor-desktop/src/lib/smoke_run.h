#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"

namespace orbel::shell {

// The automated check of the running shell (--smoke): the page loads from the embedded
// assets and drives the commands, shortcuts arrive from the keyboard, and close and exit
// requests with unsaved work go through the page. Answers the report the shell prints
// when it ends.
std::shared_ptr<Json> startSmokeRun(Platform& platform, const std::string& label);

// --smoke-save=<path>: the page saves large files to the path over and over, so a test
// can kill the process in the middle of a save.
void startSaveSmokeRun(Platform& platform, const std::string& path);

// --smoke-docs: the documentation window opened from the Help menu (the driver presses
// the keys), switched by docs_open, kept from leaving its pages, then the shell ends.
// Answers the report the shell prints when it ends.
std::shared_ptr<Json> startDocsSmokeRun(Platform& platform);

}  // namespace orbel::shell
