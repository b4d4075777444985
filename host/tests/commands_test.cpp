// The page commands that go to vovi: their checks, the params they send and
// what the page gets back.

#include "command_harness.hpp"
#include "lib/vovi_commands.hpp"

namespace qor::commands {
namespace {

using nlohmann::json;
using Commands = qor::testing::CommandHarness;

// A lower-case hyphenated UUID that passes the task id check.
constexpr const char* kTask = "6f1d2c3b-4a59-4e7d-8c21-0b9a8f7e6d5c";

TEST_F(Commands, EveryCommandIsRegisteredOnce) {
  // The expected list is alphabetical and holds each name once, so a command that is added,
  // removed or registered twice fails this.
  EXPECT_EQ(table.names(), (std::vector<std::string>{
                               "qor_app_project", "qor_confirmation_answer", "qor_open_qor", "qor_open_task_folder",
                               "qor_pairing_cancel", "qor_pairing_open", "qor_pairing_start", "qor_panel_action",
                               "qor_panel_nav", "qor_panel_url", "qor_panel_workspace", "qor_settings_set",
                               "qor_sign_in_start_get", "qor_sign_in_start_set", "qor_state_get", "qor_takeover_continue", "qor_task_pause", "qor_task_resume",
                               "qor_task_stop"}));
}

// check_args runs inside run() before any handler. Each case has a wrong type or a missing key, so
// each one fails with the `invalid args` prefix.
TEST_F(Commands, ArgumentsOfTheWrongTypeAreRefusedBeforeTheCommandRuns) {
  const std::pair<const char*, json> cases[] = {
      {"qor_task_stop", json{{"taskId", 5}}},
      {"qor_task_stop", json::object()},
      {"qor_settings_set", json{{"roots", json::array({"/home/a", 1})}}},
      {"qor_settings_set", json{{"roots", "/home/a"}}},
      {"qor_settings_set", json{{"wizardDone", "yes"}}},
      {"qor_confirmation_answer", json{{"confirmationId", "c"}, {"status", "approved"}, {"answer", 3}}},
      {"qor_open_qor", json{{"path", json::array()}}},
  };
  for (const auto& [name, args] : cases) {
    const auto r = run(name, args);
    ASSERT_FALSE(r) << name << " " << args.dump();
    EXPECT_TRUE(r.error().starts_with("invalid args `")) << r.error();
  }
  // Not one frame reached the capture file.
  EXPECT_TRUE(sent().empty());
}

// Null optional fields such as answer and wizardDone are left out of the params. An empty-string
// answer is kept, and the params otherwise match the args.
TEST_F(Commands, ForwardedWithExactlyTheGivenParams) {
  struct Case {
    const char* command;
    json args;
    const char* method;
    json params;
  };
  // The same UUID in upper case is accepted and sent unchanged, not lower-cased.
  const std::string upper = "6F1D2C3B-4A59-4E7D-8C21-0B9A8F7E6D5C";
  const Case cases[] = {
      {"qor_pairing_start", json::object(), "pairing.start", json::object()},
      {"qor_pairing_cancel", json::object(), "pairing.cancel", json::object()},
      {"qor_confirmation_answer", {{"confirmationId", "c-1"}, {"status", "approved"}, {"answer", nullptr}},
       "confirmation.answer", {{"confirmationId", "c-1"}, {"status", "approved"}}},
      {"qor_confirmation_answer", {{"confirmationId", "c-1"}, {"status", "denied"}, {"answer", ""}},
       "confirmation.answer", {{"answer", ""}, {"confirmationId", "c-1"}, {"status", "denied"}}},
      {"qor_takeover_continue", {{"taskId", kTask}, {"confirmationId", "c-2"}}, "takeover.continue",
       {{"confirmationId", "c-2"}, {"taskId", kTask}}},
      {"qor_task_stop", {{"taskId", upper}}, "task.stop", {{"taskId", upper}}},
      {"qor_task_pause", {{"taskId", kTask}}, "task.pause", {{"taskId", kTask}}},
      {"qor_task_resume", {{"taskId", kTask}}, "task.resume", {{"taskId", kTask}}},
      {"qor_settings_set", {{"wizardDone", false}}, "settings.set", {{"wizardDone", false}}},
      {"qor_settings_set", {{"roots", json::array({"~/Documents", "./x"})}, {"wizardDone", nullptr}}, "settings.set",
       {{"roots", json::array({"~/Documents", "./x"})}}},
  };
  for (const auto& c : cases) {
    // Every request is answered with {"ok":true}, and the page gets that document back as is.
    const auto r = run(c.command, c.args, R"({"ok":true})");
    ASSERT_TRUE(r) << c.command << ": " << r.error();
    EXPECT_EQ(r.value(), (json{{"ok", true}}));
    const json request = sent().back();
    EXPECT_EQ(request["method"], c.method);
    // nlohmann object equality ignores key order, so the order the params are listed in doesn't
    // matter.
    EXPECT_EQ(request["params"], c.params) << c.command << " " << c.args.dump();
  }
}

// These pass the type check but fail the commands' own value checks, which come before any
// request. The status is case-sensitive and may not be empty, and a UUID needs its hyphens and no
// braces. settings_set needs at least one non-null field, 33 roots are over the limit, and a
// backslash `..` segment is refused.
TEST_F(Commands, FailedChecksSendNothing) {
  const std::tuple<const char*, json, const char*> cases[] = {
      {"qor_confirmation_answer", {{"confirmationId", "c"}, {"status", "Approved"}}, "status must be approved or denied"},
      {"qor_confirmation_answer", {{"confirmationId", "c"}, {"status", ""}}, "status must be approved or denied"},
      {"qor_task_stop", {{"taskId", "6f1d2c3b4a594e7d8c210b9a8f7e6d5c"}}, "task id is not a UUID"},
      {"qor_task_pause", {{"taskId", "{6f1d2c3b-4a59-4e7d-8c21-0b9a8f7e6d5c}"}}, "task id is not a UUID"},
      {"qor_takeover_continue", {{"taskId", "x"}, {"confirmationId", "c"}}, "task id is not a UUID"},
      {"qor_settings_set", json::object(), "settings_set needs roots or wizardDone"},
      {"qor_settings_set", {{"roots", nullptr}, {"wizardDone", nullptr}}, "settings_set needs roots or wizardDone"},
      {"qor_settings_set", {{"roots", json(std::vector<std::string>(33, "~/a"))}}, "too many folders"},
      {"qor_settings_set", {{"roots", json::array({"~/a", "a\\..\\b"})}}, "not a folder root"},
  };
  for (const auto& [command, args, failure] : cases) {
    const auto r = run(command, args);
    ASSERT_FALSE(r) << command << " " << args.dump();
    EXPECT_EQ(r.error(), failure) << args.dump();
  }
  EXPECT_TRUE(sent().empty());
  // A pending count of zero shows that no request was registered and left waiting either.
  EXPECT_EQ(vovi.pending_count(), 0u);
}

// Only a whole `..` segment is refused, with either slash as separator, so `a/.../b` and `a\..a\b`
// pass. The length limit is in bytes: 1024 pass and 1025 fail. 600 copies of a two-byte sequence
// make 1200 bytes, so they fail although they are only 600 characters. Empty roots and an embedded
// NUL are refused.
TEST(FolderRoot, BytesNulAndParentSegments) {
  const std::string two_byte_600 = [] {
    std::string s;
    for (int i = 0; i < 600; ++i) s += "\xC3\xA9";
    return s;
  }();
  const std::pair<std::string, bool> cases[] = {
      {"~/Documents", true},   {"./x", true},          {".", true},
      {"a/.../b", true},       {"a\\..a\\b", true},    {"C:\\Users\\me", true},
      {"", false},             {"a\\..\\b", false},    {"../x", false},
      {"a/..", false},         {two_byte_600, false},  {std::string(1024, 'r'), true},
      {std::string(1025, 'r'), false}, {std::string("a\0b", 3), false},
  };
  // Only the first 40 bytes are printed, which keeps the long cases readable.
  for (const auto& [root, ok] : cases) EXPECT_EQ(is_folder_root(root), ok) << root.substr(0, 40);
}

// 32 roots is the most accepted (33 fails above), and even the 32nd is still checked.
TEST_F(Commands, ThirtyTwoRootsAreEachChecked) {
  std::vector<std::string> roots(32, "~/a");
  EXPECT_TRUE(run("qor_settings_set", {{"roots", roots}}));
  roots[31] = "..";
  EXPECT_EQ(run("qor_settings_set", {{"roots", roots}}).error(), "not a folder root");
}

// A successful answer alone is not kept as a fallback, so the second call fails. Once store_state
// holds a document, a failed state.get returns that document instead of the error.
TEST_F(Commands, StateGetFallsBackToTheLastDocument) {
  EXPECT_EQ(run("qor_state_get", json::object(), R"({"n":1})").value(), (json{{"n", 1}}));
  EXPECT_EQ(run("qor_state_get", json::object(), "error:vovi restarted").error(), "vovi restarted");
  vovi.store_state(R"({"n":2})");
  EXPECT_EQ(run("qor_state_get", json::object(), "error:vovi restarted").value(), (json{{"n", 2}}));
  vovi.stop();
  // With vovi stopped, run() has no request to answer, and the stored document still comes back.
  EXPECT_EQ(run("qor_state_get").value(), (json{{"n", 2}}));
}

// With nothing stored, the stopped link's error reaches the page.
TEST_F(Commands, StateGetWhileDownWithNoDocumentGivesTheLinkFailure) {
  vovi.stop();
  EXPECT_EQ(run("qor_state_get").error(), "vovi is not running");
}

}  // namespace
}  // namespace qor::commands
