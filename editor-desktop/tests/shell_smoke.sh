#!/usr/bin/env bash
# Starts the real desktop shell under a virtual display, lets the page load from the
# embedded assets, has it answer one command and refuse an unknown one, then closes it.
set -uo pipefail
bin="${1:-build/bin/orbel-editor}"
passed=0
failed=0
check() { # name, condition result
  if [ "$2" = 0 ]; then passed=$((passed + 1)); echo "ok - $1"; else failed=$((failed + 1)); echo "not ok - $1"; fi
}

version=$("$bin" --version)
[ "$version" = "orbel-editor 0.13.0 (scene format 0.72.0)" ]; check "--version prints the version" $?

# Without a display the toolkit cannot start; the shell says so and exits non-zero.
err=$(env -u DISPLAY -u WAYLAND_DISPLAY "$bin" 2>&1 >/dev/null); rc=$?
[ $rc -ne 0 ] && [[ "$err" == "error while building orbel-editor-desktop: "* ]]; check "no display gives the build error" $?

err_log=/tmp/orbel-shell-smoke.err
report=$(ORBEL_LIFECYCLE_TRACE=1 timeout 120 xvfb-run -a -s "-screen 0 1920x1080x24" "$bin" --smoke 2>"$err_log" | tail -n 1)
rc=${PIPESTATUS[0]}
echo "  report: $report"
field() { node -e 'const r=JSON.parse(process.argv[1]); console.log(JSON.stringify(r[process.argv[2]]))' "$report" "$1" 2>/dev/null; }
[ "$(field startScreen)" = "true" ]; check "start screen shown from the embedded assets" $?
[ "$(field title)" = '"Orbel Editor"' ]; check "page title" $?
[ "$(field version)" = '"0.13.0"' ]; check "get_app_version answers through the bridge" $?
[ "$(field statusVersion)" = '"v0.13.0"' ]; check "status bar shows the shell's version" $?
[ "$(field unknownCommand)" = '"command no_such_command not found"' ]; check "unknown command is rejected" $?
[ "$(field innerSize)" = "[1440,900]" ]; check "main window opens at 1440 x 900" $?
[ "$(field afterShrink)" = "[1024,768]" ]; check "main window cannot shrink below 1024 x 768" $?
[ "$(field echoedEvent)" = '{"event":"smoke://ping","payload":{"id":"file.open","source":"menu"}}' ]; check "events from the shell reach the page" $?

[ "$(field bytesRoundTrip)" = "true" ] && [ "$(field fileSize)" = "9" ]; check "raw bytes written to a percent-encoded path and read back" $?
field missingRead | grep -q '^"read_binary_file(/tmp/orbel-smoke-.*\.orb\.missing): No such file or directory"$'; check "a failed byte command answers its message" $?
[ "$(field compiledHead)" = '"SREV_TAM"' ]; check "compile_material runs matc from beside the executable" $?
[ "$(field jsonBody)" = '"write_binary_file: expected a raw body (a Uint8Array)"' ]; check "a JSON body is refused" $?
[ "$(field relativeRead)" = "\"read_text_file: refusing relative path 'notes.txt' (must be absolute)\"" ]; check "a relative path is refused" $?
[ "$(field shortcutCount)" = "7" ]; check "menu_shortcuts lists seven shortcuts" $?
[ "$(field saveWithoutProject)" = "false" ] && [ "$(field saveWithProject)" = "true" ]; check "menu_activate follows the project flag" $?
[ "$(field notAShortcut)" = '"menu_activate: edit.undo is not a menu shortcut"' ]; check "menu_activate refuses an id without a shortcut" $?
[ "$(field menuEvents)" = '[{"event":"menu://action","payload":{"id":"file.save","source":"menu"}}]' ]; check "an enabled shortcut reaches the page as one menu action" $?
[ "$(field flushes)" = '[{"flush":1,"id":0,"proceed":false},{"flush":2,"id":1,"proceed":true}]' ]; check "SIGTERM with unsaved work asks the page; a cancel keeps the shell running" $?
[ "$rc" = 0 ] && grep -q '^\[lifecycle\] ExitRequested cancelled by the person$' "$err_log" \
  && grep -q '^\[lifecycle\] flush ack label=main id=1 proceed=true$' "$err_log" \
  && grep -q '^\[lifecycle\] ExitRequested flush done, calling app.exit(0)$' "$err_log"; check "the held flush is waited for and the shell exits with 0" $?

rm -rf /tmp/orbel-smoke-*
echo "shell: $passed passed, $failed failed"
[ $failed -eq 0 ]
