// orbel session and orbel play: request lines in, answer lines out; host
// scripts replayed headless; how load failures, bad requests and bad command
// lines are reported.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli.h"
#include "cli_test_support.h"

namespace {

using namespace orbel::cli::testing;

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// A scene with a bounded number input, a trigger and one declared event.
std::string sceneArchive() {
  // The trigger's default is reported as false by getInputs, and speed's range 0 to 1 is what
  // rejects 2 in the transcript below.
  const Json manifest = Json::parse(R"j({
    "manifestVersion": 7, "orbelRuntimeVersion": "0.72.0", "scene": {},
    "bindings": [
      {"id": "speed", "uuid": "0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d0001", "kind": "number",
       "default": {"kind": "number", "value": 0.5}, "min": 0, "max": 1},
      {"id": "tap", "uuid": "0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d0002", "kind": "trigger",
       "default": {"kind": "trigger"}}],
    "events": [{"id": "done", "uuid": "0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d0003"}]})j");
  return sceneArchiveOf(manifest);
}

TEST(SessionCli, ATranscriptAnswersEveryRequestOnItsOwnLine) {
  ScratchDir dir;
  const std::string archive = dir.write("scene.orb", sceneArchive());
  // Each pair is a request line and the exact reply line expected, so key order and number
  // formatting (0.5, 1.0, 0.0) are part of the contract.
  const std::vector<std::pair<std::string, std::string>> transcript = {
      {R"j({"op": "getInputs"})j", R"j({"ok":{"speed":0.5,"tap":false}})j"},
      {R"j({"op": "setBinding", "args": ["speed", 1]})j", R"j({"ok":null})j"},
      {R"j({"op": "tickWithDiagnostics", "args": [1000]})j",
       R"j({"ok":{"mutations":[],"diagnostics":[],"clipProgress":0.0,"layerClipProgress":[],"events":[],"stateChanges":[]}})j"},
      {R"j({"op": "getInputs", "args": []})j", R"j({"ok":{"speed":1.0,"tap":false}})j"},
      {R"j({"op": "setBinding", "args": ["speed", 2]})j",
       R"j({"error":{"kind":"tick.binding.range","message":"2 is outside the range of binding \"speed\" (0 to 1)"}})j"},
      {R"j({"op": "trigger", "args": ["speed"]})j",
       R"j({"error":{"kind":"tick.trigger.not-a-trigger","message":"input \"speed\" is not a trigger (kind: number)"}})j"},
      {R"j({"op": "fly"})j",
       R"j({"error":{"kind":"argument.invalid","message":"RuntimeHandle has no operation \"fly\""}})j"},
      {R"j({"args": []})j",
       R"j({"error":{"kind":"request.invalid","message":"the request has no `op` naming the operation (a string)"}})j"},
      {R"j({"op": "tick", "arg": [1]})j",
       R"j({"error":{"kind":"request.invalid","message":"unknown field `arg` in the request, expected `op` and `args`"}})j"},
      {R"j(["tick"])j",
       R"j({"error":{"kind":"request.invalid","message":"a request is an object {\"op\": NAME, \"args\": [ … ]}, got array"}})j"},
      {R"j({"op": "advance", "args": [1000, "[{\"deltaMs\": 16.7}, {\"until\": \"done\", \"maxMs\": 20}]"]})j",
       R"j({"ok":{"endNs":33334333,"ticks":2,"mutations":[],"diagnostics":[],"events":[],"stateChanges":[],"stopped":{"step":1,"reason":"the scene did not report 'done' within 20 ms"}}})j"},
      {R"j({"op": "advance", "args": [0, {"deltaMs": 1}]})j",
       R"j({"error":{"kind":"hostScript.parse","message":"a host script is a JSON array of steps, got {\"deltaMs\":1}"}})j"},
      {R"j({"op": "sceneTime"})j", R"j({"ok":0.05})j"},
      {R"j({"op": "dispose"})j", R"j({"ok":null})j"},
      {R"j({"op": "sceneTime"})j",
       R"j({"error":{"kind":"handle.disposed","message":"RuntimeHandle has been disposed; construct a new one for a fresh session"}})j"},
  };
  std::string input;
  // Requests are joined one per line in transcript order; replies are not part of the input.
  for (const auto& [request, reply] : transcript) input += request + "\n";
  // Inserts an empty line and a line holding only spaces and a carriage return after the first
  // request; the line count check below shows neither gets a reply.
  input.insert(input.find('\n') + 1, "\n   \r\n");  // blank lines are no requests
  const Outcome r = runCli({"session", archive}, input);
  EXPECT_EQ(r.code, 0) << r.err;
  // Bad requests answer on stdout with error records, so stderr stays empty and the exit code
  // stays 0.
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> lines = linesOf(r.out);
  ASSERT_EQ(lines.size(), transcript.size()) << r.out;
  // Each mismatch is labelled with the request that caused it.
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], transcript[i].second) << transcript[i].first;
}

TEST(SessionCli, ARequestThatIsNotJsonGetsAnErrorLineAndTheSessionGoesOn) {
  ScratchDir dir;
  const std::string archive = dir.write("scene.orb", sceneArchive());
  // Ten thousand nested arrays, far beyond the 64-level nesting limit reported in the reply.
  const std::string deep = "{\"op\": \"setBinding\", \"args\": [\"speed\", " + std::string(10'000, '[') +
                           std::string(10'000, ']') + "]}";
  // Four requests: a truncated object, the deeply nested one, a tick whose number overflows a
  // double, and sceneTime without a trailing newline.
  const Outcome r = runCli({"session", archive}, "{\"op\": \n" + deep + "\n{\"op\": \"tick\", \"args\": [1e999]}\n" +
                                                     "{\"op\": \"sceneTime\"}");
  EXPECT_EQ(r.code, 0);
  std::vector<std::string> lines = linesOf(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  // A number out of range for a float is no JSON this session reads.
  EXPECT_EQ(Json::parse(lines[2])["error"]["kind"], "request.invalid");
  // Removing the overflow reply lets the other three replies be checked at indices 0 to 2.
  lines.erase(lines.begin() + 2);
  const Json first = Json::parse(lines[0]);
  EXPECT_EQ(first["error"]["kind"], "request.invalid");
  EXPECT_EQ(first["error"]["message"].get<std::string>().rfind("the request is not JSON: ", 0), 0u);
  EXPECT_EQ(lines[1],
            R"j({"error":{"kind":"request.invalid","message":"the request nests deeper than 64 levels"}})j");
  // The last line has no final newline and is still answered.
  EXPECT_EQ(lines[2], R"j({"ok":0.0})j");
}

TEST(SessionCli, AHandleThatFailsToLoadPrintsItsErrorLineAndExits1) {
  ScratchDir dir;
  // Five text bytes are not a ZIP, so the session cannot load its handle.
  const std::string notZip = dir.write("bad.orb", "hello");
  const Outcome r = runCli({"session", notZip}, "{\"op\": \"sceneTime\"}\n");
  EXPECT_EQ(r.code, 1);
  const std::vector<std::string> lines = linesOf(r.out);
  // The load failure is the only line printed; the pending sceneTime request is never answered.
  ASSERT_EQ(lines.size(), 1u) << r.out;
  const Json error = Json::parse(lines[0]);
  EXPECT_EQ(error["error"]["kind"], "load.archive");
  EXPECT_EQ(error["error"]["message"].get<std::string>().rfind("failed to open .orb archive: ", 0), 0u);
}

TEST(SessionCli, CommandLineProblemsGoToStderr) {
  ScratchDir dir;
  // A path in the scratch directory that was never written.
  const std::string missing = dir.file("missing.orb");
  const Outcome unreadable = runCli({"session", missing});
  EXPECT_EQ(unreadable.code, 1);
  EXPECT_EQ(unreadable.out, "");
  // An unreadable archive is reported on stderr with exit 1 and an empty stdout, unlike load
  // failures, which print an error record on stdout.
  EXPECT_EQ(unreadable.err, "orbel session: cannot read `" + missing + "`\n");

  // No archive, two archives, and `-` as the archive all exit 2, since a session reads its
  // requests from stdin.
  for (const auto& args : std::vector<std::vector<std::string>>{{"session"}, {"session", "a", "b"}, {"session", "-"}}) {
    const Outcome r = runCli(args);
    EXPECT_EQ(r.code, 2) << args.size();
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("usage: orbel session ARCHIVE"), std::string::npos) << r.err;
  }
}

TEST(PlayCli, PrintsTheAdvanceResult) {
  ScratchDir dir;
  const std::string archive = dir.write("scene.orb", sceneArchive());
  // Step 0 sets speed with no elapsed time; step 1 advances 16.7 ms.
  const std::string script =
      dir.write("run.json", R"j([{"deltaMs": 0, "inputs": {"bindings": {"speed": 0.25}}}, {"deltaMs": 16.7}])j");
  const Outcome r = runCli({"play", archive, "--script", script, "--start-ns", "1000"});
  EXPECT_EQ(r.code, 0) << r.err << r.out;
  const Json result = Json::parse(r.out);
  // endNs traces as the 1000 ns start plus 0 ms plus 16.7 ms: 1000 + 16 700 000 = 16 701 000, over
  // two ticks, with nothing stopped.
  EXPECT_EQ(result, Json::parse(R"j({"endNs": 16701000, "ticks": 2, "mutations": [], "diagnostics": [],
                                    "events": [], "stateChanges": [], "stopped": null})j"));
  // endNs is the first key of the printed result.
  EXPECT_EQ(result.begin().key(), "endNs");
}

TEST(PlayCli, StoppedScriptsAndRefusedScriptsExit1WithTheirRecord) {
  ScratchDir dir;
  const std::string archive = dir.write("scene.orb", sceneArchive());
  // `never` is no declared event, so the `until` step at index 1 stops the script after the one
  // tick from step 0.
  const std::string stops = dir.write("stop.json", R"j([{"deltaMs": 0}, {"until": "never", "maxMs": 10}])j");
  const Outcome stopped = runCli({"play", archive, "--script", stops});
  // A stopped script still prints its full result but exits 1.
  EXPECT_EQ(stopped.code, 1);
  const Json result = Json::parse(stopped.out);
  EXPECT_EQ(result["stopped"], Json::parse(R"j({"step": 1, "reason": "unknown event: \"never\""})j"));
  EXPECT_EQ(result["ticks"], 1);

  // A negative deltaMs is refused as a parse error before any step runs.
  const std::string bad = dir.write("bad.json", R"j([{"deltaMs": -4}])j");
  const Outcome refused = runCli({"play", archive, "--script", bad});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(Json::parse(refused.out),
            Json::parse(R"j({"error": {"kind": "hostScript.parse",
                            "message": "step 0: `deltaMs` must be a finite number of milliseconds, 0 or more (got -4)"}})j"));

  const std::string notZip = dir.write("bad.orb", "hello");
  // The archive is checked before the script runs, so a bad archive reports `load.archive` even
  // with a valid script.
  const Outcome unloaded = runCli({"play", notZip, "--script", stops});
  EXPECT_EQ(unloaded.code, 1);
  EXPECT_EQ(Json::parse(unloaded.out)["error"]["kind"], "load.archive");

  // The script can come from stdin.
  const Outcome piped = runCli({"play", archive, "--script", "-"}, "[]");
  EXPECT_EQ(piped.code, 0) << piped.err;
  EXPECT_EQ(Json::parse(piped.out)["ticks"], 0);
}

TEST(PlayCli, UsageErrorsExit2) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Each case pairs a command line with the message stderr must start with after the `orbel play:
  // ` prefix.
  const std::vector<Case> cases = {
      {{"play"}, "missing ARCHIVE"},
      {{"play", "a.orb"}, "missing --script HOST_SCRIPT.json"},
      {{"play", "a.orb", "--script"}, "--script needs a value"},
      {{"play", "a.orb", "--script", "s.json", "--start-ns", "-5"},
       "--start-ns takes a whole number of nanoseconds, got `-5`"},
      {{"play", "a.orb", "--script", "s.json", "--start-ns", "18446744073709551616"},
       "--start-ns takes a whole number of nanoseconds, got `18446744073709551616`"},
      {{"play", "a.orb", "b.orb", "--script", "s.json"}, "takes one ARCHIVE, got `b.orb` too"},
      {{"play", "a.orb", "--script", "s.json", "--fast"}, "unknown option `--fast`"},
      {{"play", "-", "--script", "-"}, "only one of ARCHIVE and the script can come from stdin"},
  };
  for (const Case& c : cases) {
    const Outcome r = runCli(c.args);
    EXPECT_EQ(r.code, 2) << c.message;
    EXPECT_EQ(r.out, "");
    // The message must begin stderr; any usage text that follows is not checked.
    EXPECT_EQ(r.err.rfind("orbel play: " + c.message + "\n", 0), 0u) << r.err;
  }
}

}  // namespace
