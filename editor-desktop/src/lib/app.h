#pragma once

namespace orbel::shell {

// Starts the desktop shell: build values, embedded assets, command table, main window,
// event loop. Returns the process exit code.
int runApp(int argc, char** argv);

}  // namespace orbel::shell
