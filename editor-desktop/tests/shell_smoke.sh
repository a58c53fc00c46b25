#!/usr/bin/env bash
# Starts the real desktop shell under a virtual display, lets the page load from the
# embedded assets, has it answer one command and refuse an unknown one, then closes it.
set -uo pipefail
bin="${1:-build/bin/orbel-editor}"
bin="$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")"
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
rc_file=$(mktemp)
# Inside the virtual display: the shell runs its smoke check and, when it asks, the
# shortcuts are pressed on the keyboard: Ctrl+O (always enabled), Ctrl+N (disabled with a
# project open, so no menu action) and Ctrl+Shift+E (enabled with a project open).
drive() {
  "$bin" --smoke 2>"$err_log" &
  local pid=$! i
  for i in $(seq 1 900); do grep -q 'smoke: press keys' "$err_log" && break; sleep 0.1; done
  xdotool search --sync --onlyvisible --name '^Orbel Editor$' windowfocus --sync \
    key --delay 300 ctrl+o ctrl+n ctrl+shift+e 2>>"$err_log"
  # The native dialogs: accept the suggested name, type a path, cancel.
  answer() { # step, dialog title, keys...
    local step=$1 title=$2 i
    shift 2
    for i in $(seq 1 600); do grep -q "smoke: dialog $step" "$err_log" && break; sleep 0.1; done
    xdotool search --sync --onlyvisible --name "^$title\$" windowfocus --sync sleep 0.5 "$@" 2>>"$err_log"
  }
  answer saved 'Smoke save' key Return
  answer opened 'Smoke open' key ctrl+l sleep 0.3 type --delay 20 "$ORBEL_SMOKE_OPEN_PATH"
  xdotool sleep 0.5 key Return
  answer cancelled 'Smoke cancel' key Escape
  wait "$pid"
  echo $? >"$rc_file"
}
smoke_dir=$(mktemp -d)
export ORBEL_SMOKE_OPEN_PATH="$smoke_dir/Szene ü.orb"
echo "scene" >"$ORBEL_SMOKE_OPEN_PATH"
export bin err_log rc_file
report=$(cd "$smoke_dir" && ORBEL_LIFECYCLE_TRACE=1 timeout 180 xvfb-run -a -s "-screen 0 1920x1080x24" bash -c "$(declare -f drive); drive" | tail -n 1)
rc=$(cat "$rc_file")
rm -f "$rc_file"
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
[ "$(field keys)" = '[{"id":"file.open","source":"menu"},{"id":"file.export-orb","source":"menu"}]' ]; check "accelerators pressed on the keyboard run their enabled menu items" $?
field dialogs | grep -q '"saved":"/.*/smoke-scene.orb"'; check "the native save dialog answers the chosen path" $?
[ "$(field dialogs | node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>console.log(JSON.parse(s).opened))')" = "$ORBEL_SMOKE_OPEN_PATH" ]; check "the native open dialog answers the typed path" $?
field dialogs | grep -q '"cancelled":null'; check "a cancelled dialog answers null" $?
[ "$(field flushes)" = '[{"flush":1,"id":0,"proceed":false},{"flush":2,"id":1,"proceed":false},{"flush":3,"id":2,"proceed":true}]' ]; check "SIGTERM and closing the window with unsaved work ask the page" $?
[ "$(field windowKeptAfterCancel)" = "true" ]; check "a cancelled close keeps the window" $?
[ "$rc" = 0 ] && grep -q '^\[lifecycle\] ExitRequested cancelled by the person$' "$err_log" \
  && grep -q '^\[lifecycle\] CloseRequested cancelled label=main$' "$err_log" \
  && grep -q '^\[lifecycle\] flush ack label=main id=2 proceed=true$' "$err_log" \
  && grep -q '^\[lifecycle\] ExitRequested flush done, calling app.exit(0)$' "$err_log"; check "the held flush is waited for and the shell exits with 0" $?

rm -rf /tmp/orbel-smoke-* "$smoke_dir"

# The real editor in the shell, driven from the keyboard: Ctrl+O opens a model through the
# native open dialog, Ctrl+S saves the project through the native save dialog, and a
# SIGTERM afterwards (nothing unsaved) ends the shell with 0. In a second run, a SIGTERM
# with the model unsaved is held while the editor asks its question.
e2e_dir=$(mktemp -d)
export e2e_dir model="${ORBEL_SMOKE_MODEL:-$(cd "$(dirname "$0")/../.." && pwd)/../shared/models/Box.glb}"
editor_run() { # held: 1 to send SIGTERM instead of saving
  ORBEL_LIFECYCLE_TRACE=1 "$bin" 2>"$e2e_dir/err.log" &
  local pid=$!
  # A shortcut pressed before the editor is ready (or while its item is disabled) opens
  # nothing, so each is pressed again until its dialog shows.
  # Found once by its first title: the window then takes the scene's name.
  local main
  main=$(xdotool search --sync --onlyvisible --name '^Orbel Editor$' | head -n 1)
  press_until() { # key, dialog title
    local i j
    for i in $(seq 1 40); do
      xdotool windowfocus --sync "$main" key "$1" 2>/dev/null
      for j in $(seq 1 10); do
        xdotool search --onlyvisible --name "^$2\$" >/dev/null 2>&1 && return 0
        sleep 0.3
      done
    done
    return 1
  }
  press_until ctrl+o 'Open scene'
  xdotool search --sync --onlyvisible --name '^Open scene$' windowfocus --sync sleep 0.5 key ctrl+l sleep 0.3 \
    type --delay 20 "$model"
  xdotool sleep 0.5 key Return
  # The save dialog shows once the model is open.
  press_until ctrl+s 'Save Orbel project'
  if [ "$held" = 1 ]; then
    xdotool search --sync --onlyvisible --name '^Save Orbel project$' windowfocus --sync key Escape
    sleep 1
    kill -TERM "$pid"
    sleep 5
    kill -0 "$pid" 2>/dev/null && echo held >"$e2e_dir/held"
    kill -9 "$pid"
    wait "$pid" 2>/dev/null
    return 0
  fi
  xdotool search --sync --onlyvisible --name '^Save Orbel project$' windowfocus --sync sleep 0.5 key ctrl+a \
    type --delay 20 "$e2e_dir/saved.orbelproject"
  xdotool sleep 0.5 key Return
  for i in $(seq 1 50); do [ -f "$e2e_dir/saved.orbelproject" ] && break; sleep 0.2; done
  sleep 1
  kill -TERM "$pid"
  wait "$pid"
  echo $? >"$e2e_dir/rc"
}
if [ -f "$model" ]; then
  held=0 timeout 240 xvfb-run -a -s "-screen 0 1920x1080x24" bash -c "$(declare -f editor_run); editor_run"
  [ "$(head -c 2 "$e2e_dir/saved.orbelproject" 2>/dev/null)" = "PK" ] && [ "$(cat "$e2e_dir/rc" 2>/dev/null)" = 0 ]
  check "the editor opens a model and saves a project through the native dialogs, then ends with 0" $?
  held=1 timeout 240 xvfb-run -a -s "-screen 0 1920x1080x24" bash -c "$(declare -f editor_run); editor_run"
  [ -f "$e2e_dir/held" ] && grep -q '^\[lifecycle\] flush_hold id=0$' "$e2e_dir/err.log"
  check "SIGTERM with an unsaved model is held while the editor asks" $?
else
  echo "  (no model at $model: editor runs skipped)"
fi
rm -rf "$e2e_dir"

# A file named on the command line opens at start and is drawn. Screenshots of the window
# (xwd) after `orbel-editor FILE`, each once drawn and still: an empty glTF scene, then the
# helmet; the helmet's picture must differ from the empty scene's over at least a tenth of
# the viewport's middle (the part the import notes do not cover).
shot_dir=$(mktemp -d)
shots="$(cd "$(dirname "$0")" && pwd)/window_shot.mjs"
helmet="${ORBEL_SMOKE_HELMET:-$(cd "$(dirname "$0")/../.." && pwd)/../shared/models/DamagedHelmet.glb}"
echo '{"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[]}]}' >"$shot_dir/empty.gltf"
export shot_dir shots
shoot_opened() { # file, window title once open, output
  "$bin" "$1" 2>"$shot_dir/log" &
  local pid=$! i wid=""
  for i in $(seq 1 1200); do
    wid=$(xdotool search --onlyvisible --name "^$2\$" 2>/dev/null | head -n 1)
    [ -n "$wid" ] && break
    sleep 0.1
  done
  if [ -n "$wid" ]; then
    # Drawing starts after the window has its title: wait until the viewport's middle is
    # drawn (not one flat colour, as while the workspace loads) and has stopped changing.
    local region="x=600,y=200,w=560,h=420" last=""
    for i in $(seq 1 90); do
      sleep 2
      xwd -silent -id "$wid" >"$shot_dir/now.xwd" || continue
      if [ -n "$last" ] && [ "$(node "$shots" diff "$last" "$shot_dir/now.xwd" "$region")" = "0.0000" ] \
        && node -e 'process.exit(Number(process.argv[1]) > 0.2 ? 0 : 1)' "$(node "$shots" spread "$shot_dir/now.xwd" "$region")"; then
        cp "$shot_dir/now.xwd" "$3"
        break
      fi
      cp "$shot_dir/now.xwd" "$shot_dir/last.xwd"
      last="$shot_dir/last.xwd"
    done
  fi
  kill -TERM "$pid"
  sleep 1
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 0
}
if [ -f "$helmet" ]; then
  timeout 420 xvfb-run -a -s "-screen 0 1920x1080x24" bash -c "$(declare -f shoot_opened)
    shoot_opened '$shot_dir/empty.gltf' 'empty( — Edited)?' '$shot_dir/empty.xwd'
    shoot_opened '$helmet' 'DamagedHelmet( — Edited)?' '$shot_dir/helmet.xwd'"
  share=$(node "$shots" diff "$shot_dir/empty.xwd" "$shot_dir/helmet.xwd" "x=600,y=200,w=560,h=420" 2>/dev/null || echo 0)
  echo "  orbel-editor DamagedHelmet.glb: $share of the viewport's middle differs from the empty scene"
  [ -n "${ORBEL_SHOT_KEEP:-}" ] && node "$shots" png "$shot_dir/helmet.xwd" "$ORBEL_SHOT_KEEP"
  node -e 'process.exit(Number(process.argv[1]) >= 0.1 ? 0 : 1)' "$share"
  check "orbel-editor FILE opens the helmet at start and the window shows it drawn" $?
  bogus="$shot_dir/no such scene.glb"
  timeout 120 xvfb-run -a -s "-screen 0 1920x1080x24" bash -c "
    ORBEL_PAGE_CONSOLE=1 '$bin' '$bogus' >'$shot_dir/bogus.log' 2>&1 & pid=\$!
    for i in \$(seq 1 600); do grep -q 'Could not open' '$shot_dir/bogus.log' && break; sleep 0.1; done
    kill -TERM \$pid; wait \$pid"
  grep -q "Could not open no such scene.glb: Failed to read file: .*No such file or directory" "$shot_dir/bogus.log"
  check "a file named at start that cannot be read is reported on the start screen" $?
else
  echo "  (no model at $helmet: start-up file runs skipped)"
fi
rm -rf "$shot_dir"

# kill -9 in the middle of saves through the running shell: the file on disk is always
# the previous one or a whole new one. Each run kills at a different moment.
save_dir=$(mktemp -d)
target="$save_dir/project.orbelproject"
kept_old=0
kept_new=0
torn=0
save_runs=${ORBEL_SAVE_KILL_RUNS:-6}
kill_save() {
  "$bin" --smoke-save="$target" 2>"$save_dir/log" &
  local pid=$! i
  for i in $(seq 1 900); do grep -q 'smoke-save: saved' "$save_dir/log" && break; sleep 0.1; done
  grep -q 'smoke-save: saved' "$save_dir/log" && echo saving >>"$save_dir/started"
  sleep "0.$((RANDOM % 10))"
  kill -9 "$pid"
  wait "$pid" 2>/dev/null
  grep -c 'smoke-save: saved' "$save_dir/log" >>"$save_dir/completed"
  return 0
}
export bin target save_dir
for run in $(seq 1 "$save_runs"); do
  head -c 1048576 /dev/zero | tr '\0' o >"$target"
  timeout 120 xvfb-run -a -s "-screen 0 1920x1080x24" bash -c "$(declare -f kill_save); kill_save"
  verdict=$(python3 - "$target" <<'PY'
import sys
d = open(sys.argv[1], 'rb').read()
if len(d) == 1 << 20 and d == b'o' * len(d): print('old')
elif len(d) == 32 << 20 and d.count(d[0:1]) == len(d) and d[0] != ord('o'): print('new')
else: print('torn')
PY
)
  case "$verdict" in old) kept_old=$((kept_old + 1)) ;; new) kept_new=$((kept_new + 1)) ;; *) torn=$((torn + 1)) ;; esac
done
started=$(wc -l <"$save_dir/started" 2>/dev/null || echo 0)
completed=$(tr '\n' ' ' <"$save_dir/completed" 2>/dev/null)
rm -rf "$save_dir"
# Killed while a save was under way, the file is the last whole save (or the first file).
echo "  kill -9 mid-save: $save_runs runs ($started saving when killed; saves finished before each kill: $completed), first file kept $kept_old, last whole save kept $kept_new, torn $torn"
[ "$started" -eq "$save_runs" ] && [ $torn -eq 0 ] && [ $((kept_old + kept_new)) -eq "$save_runs" ]; check "kill -9 during saves never leaves a torn file" $?

# The documentation window: Help → Orbel Documentation from the keyboard (F10 opens the
# menu bar, Left wraps round to Help, Down and Return take its first item); docs_open then
# switches the open window's page, and links to the web, to mail and to a file leave the
# window where it was (the first two are handed to the desktop, recorded by the smoke run).
docs_dir=$(mktemp -d)
export docs_dir
docs_run() {
  "$bin" --smoke-docs 2>"$docs_dir/err.log" >"$docs_dir/out.json" &
  local pid=$! i j
  for i in $(seq 1 900); do grep -q 'smoke-docs: open the help menu' "$docs_dir/err.log" && break; sleep 0.1; done
  local main
  main=$(xdotool search --sync --onlyvisible --name '^Orbel Editor$' | head -n 1)
  for i in $(seq 1 10); do
    xdotool windowfocus --sync "$main" sleep 0.5 key Escape sleep 0.3 key F10 sleep 0.5 key Left sleep 0.5 key Down \
      sleep 0.5 key Return 2>>"$docs_dir/err.log"
    for j in $(seq 1 20); do
      xdotool search --onlyvisible --name 'Orbel Documentation$' >/dev/null 2>&1 && break 2
      sleep 0.3
    done
  done
  for i in $(seq 1 600); do grep -q 'smoke-docs: count the windows' "$docs_dir/err.log" && break; sleep 0.1; done
  xdotool search --onlyvisible --name 'Orbel Documentation$' 2>/dev/null | wc -l >"$docs_dir/windows"
  wait "$pid"
  echo $? >"$docs_dir/rc"
}
timeout 240 xvfb-run -a -s "-screen 0 1920x1080x24" bash -c "$(declare -f docs_run); docs_run"
docs_report=$(tail -n 1 "$docs_dir/out.json" 2>/dev/null)
echo "  docs report: $docs_report"
dfield() { node -e 'const r=JSON.parse(process.argv[1]); console.log(JSON.stringify(eval("r"+process.argv[2])))' "$docs_report" "$1" 2>/dev/null; }
[ "$(dfield '.docsPages[0].page')" = '"start"' ] && [ "$(dfield '.docsPages[0].path')" = '"/docs/index.html"' ] \
  && [ "$(dfield '.docsPages[0].heading')" = '"What Orbel does"' ]
check "Help → Orbel Documentation opens the documentation window on its start page" $?
[ "$(dfield .docsSize)" = "[1180,820]" ] && [ "$(dfield .docsAfterShrink)" = "[720,480]" ]
check "the documentation window opens at 1180 x 820 and cannot shrink below 720 x 480" $?
[ "$(dfield .docsOpens)" = '[null,null,"docs_open: Reference is not a documentation page"]' ] \
  && [ "$(dfield '.docsPages[1].hash')" = '"#/reference"' ] && [ "$(dfield '.docsPages[1].page')" = '"reference"' ] \
  && [ "$(cat "$docs_dir/windows" 2>/dev/null)" = 1 ]
check "docs_open switches the open window's page and refuses a bad reference; one window" $?
[ "$(dfield .outside)" = '["https://www.khronos.org/gltf/","mailto:help@example.com"]' ] \
  && [ "$(dfield .afterLinks)" = '"app://orbel/docs/index.html#/reference"' ] && [ "$(cat "$docs_dir/rc")" = 0 ]
check "web and mail links go to the desktop, a file link is refused, the window stays on its page" $?
[ "$(dfield '.answers.get_build_info.appVersion')" = '"0.13.0"' ] \
  && [ "$(dfield '.answers.get_telemetry_config.release')" = '"orbel-editor@0.13.0"' ] \
  && [ "$(dfield '.answers.update_check')" = '"error: {\"error\":\"not_configured\",\"message\":\"Updates are not configured in this build.\"}"' ] \
  && [ "$(dfield '.answers.update_install')" = '"error: {\"error\":\"no_update\",\"message\":\"Check for updates first: no new version is known.\"}"' ] \
  && [ "$(dfield '.answers.update_open')" = '"error: {\"error\":\"no_page\",\"message\":\"No such page: elsewhere\"}"' ]
check "build values, telemetry and the update commands answer through the bridge (no update key in this build)" $?
rm -rf "$docs_dir"

echo "shell: $passed passed, $failed failed"
[ $failed -eq 0 ]
