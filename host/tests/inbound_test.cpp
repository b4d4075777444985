/*
 * Tests how messages arriving from vovi are handled: state documents, requests with ids, and
 * notifications. The Fixture runs the runtime, a headless shell and a vovi slot. The slot holds a
 * shell child that copies its standard input into a temporary file, so the framed answers that
 * Inbound writes can be read back from that file. receive() classifies a raw body and passes the
 * result to Inbound. dispatch stands in for the services, and a test can swap it to block, throw
 * or refuse.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "link_harness.hpp"
#include "sidecar/inbound.hpp"

namespace qor::sidecar {
namespace {

using qor::testing::eventually;
using qor::testing::Runtime;

// Inbound handling with vovi's standard input captured in a file.
struct Fixture {
  Fixture() {
    // The file name carries the process id. Any leftover file from an earlier run is removed
    // first.
    file = std::filesystem::temp_directory_path() / ("qor-inbound-" + std::to_string(::getpid()));
    std::filesystem::remove(file);
    child = start_capture(file);
    vovi.fill(child);
  }
  std::shared_ptr<shell::ChildProcess> start_capture(const std::filesystem::path& into) {
    // "cat >file" copies everything written to the child's standard input into the file.
    auto started = shell::ChildProcess::start(rt.io.get_executor(), {"/bin/sh", {"-c", "cat >" + into.string()}, {}});
    return std::move(started).value();
  }
  ~Fixture() {
    // vovi is stopped before the runtime that its child process was started on.
    vovi.stop();
    rt.stop();
    std::filesystem::remove(file);
  }

  void receive(const std::string& body) {
    // The body is copied into a buffer with 64 spare bytes of capacity. The classifier sees a view
    // of exactly the body, and only messages it accepts reach handle().
    std::string padded = body;
    padded.reserve(body.size() + 64);
    Message m;
    if (classifier.classify(std::string_view(padded.data(), body.size()), m)) inbound.handle(m, child);
  }
  std::string written() const { return read(file); }
  static std::string read(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  Runtime rt;
  shell::HeadlessShell shell;
  Vovi vovi;
  // Inbound's lambda reads this field on every call, so a test may replace it after the fixture is
  // built.
  std::function<DispatchOutcome(std::string_view, const nlohmann::json&)> dispatch =
      [](std::string_view method, const nlohmann::json& params) -> DispatchOutcome {
    if (method == "throws") throw std::logic_error("handler failed");
    if (method == "refuses") return rpc_fail(-32000, "no device key", "no_identity");
    // Every other method echoes its method and params back as the result.
    return nlohmann::json{{"method", method}, {"params", params}};
  };
  Inbound inbound{vovi, shell, [this](auto m, const auto& p) { return dispatch(m, p); }, rt.pool.get_executor()};
  Classifier classifier;
  std::filesystem::path file;
  std::shared_ptr<shell::ChildProcess> child;
};

TEST(Inbound, StateChangedIsStoredAndOnlyTheNewestWaitsForTheUiThread) {
  Fixture f;
  f.receive(R"({"method":"state.changed","params":null})");
  f.receive(R"({"method":"state.changed","params":[1]})");
  f.receive(R"({"method":"other","params":{"a":1}})");
  f.shell.run_pending();
  EXPECT_TRUE(f.shell.events().empty());
  EXPECT_TRUE(f.shell.tray_refreshes().empty());
  // Null or array params and other methods left nothing stored, no event and no tray refresh once
  // the UI work ran.
  EXPECT_FALSE(f.vovi.last_state());

  // Documents that arrive before the UI thread turns are superseded by the newest.
  for (int n = 1; n <= 3; ++n) f.receive(R"({"method":"state.changed","params":{"n":)" + std::to_string(n) + "}}");
  EXPECT_EQ(f.vovi.last_state().value(), R"({"n":3})");
  // Three documents, yet only one piece of UI work is queued.
  EXPECT_EQ(f.shell.pending_work(), 1u);
  f.shell.run_pending();
  f.receive(R"({"method":"state.changed","params":{"n":4}})");
  // went_offline comes after the n:4 document is queued but before the UI turns. The pages still
  // get n:4, while the tray gets "{}".
  f.inbound.went_offline();
  f.shell.run_pending();

  const auto events = f.shell.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "qor://state");
  EXPECT_EQ(events[0].payload, R"({"n":3})");
  EXPECT_EQ(events[1].payload, R"({"n":4})") << "the pages keep the last document when vovi goes down";
  EXPECT_EQ(f.shell.tray_refreshes(), (std::vector<std::string>{R"({"n":3})", "{}"}));
}

TEST(Inbound, RequestsAreAnsweredUnderTheirOwnIds) {
  Fixture f;
  f.receive(R"({"id":"s-1","method":"os.knownFolders"})");
  // Each answer is awaited in the file before the next request is sent, because answers are
  // written from the pool.
  ASSERT_TRUE(eventually([&] { return !f.written().empty(); }));
  f.receive(R"({"id":7,"method":"throws","params":{}})");
  ASSERT_TRUE(eventually([&] { return f.written().find("internal error") != std::string::npos; }));
  f.receive(R"({"id":8,"method":"refuses"})");
  ASSERT_TRUE(eventually([&] { return f.written().find("no_identity") != std::string::npos; }));
  f.receive(R"({"method":"panel.show"})");  // a notification: ignored
  f.receive(R"({"id":9,"method":"panel.show","params":{"x":1}})");
  ASSERT_TRUE(eventually([&] { return f.written().find(R"("id":9)") != std::string::npos; }));

  const std::string w = f.written();
  const auto frame = [](const std::string& body) {
    // The header counts the body's bytes and ends with a blank line.
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  // Keys come out sorted because nlohmann::json objects keep their keys ordered. A request without
  // params is dispatched with null params.
  EXPECT_NE(w.find(frame(R"({"id":"s-1","jsonrpc":"2.0","result":{"method":"os.knownFolders","params":null}})")),
            std::string::npos);
  // A throwing handler gives -32603 "internal error", and the exception's own text is not sent.
  EXPECT_NE(w.find(frame(R"({"error":{"code":-32603,"message":"internal error"},"id":7,"jsonrpc":"2.0"})")),
            std::string::npos);
  EXPECT_NE(w.find(frame(
                R"({"error":{"code":-32000,"data":{"reason":"no_identity"},"message":"no device key"},"id":8,"jsonrpc":"2.0"})")),
            std::string::npos);
  EXPECT_NE(w.find(frame(R"({"id":9,"jsonrpc":"2.0","result":{"shown":true}})")), std::string::npos);
  f.shell.run_pending();
  // Only the request with id 9 opened the panel. The notification without an id did nothing.
  EXPECT_EQ(f.shell.window_calls(), (std::vector<std::string>{"open /", "panel"})) << "only the request shows it";
}

TEST(Inbound, AnswerGoesOnlyToTheVoviThatAsked) {
  qor::testing::LogLines log;
  const auto level = log::max_level();
  // The dropped-answer line is logged at debug level. The previous level is restored at the end.
  log::set_max_level(log::Level::debug);
  Fixture f;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The answer is held back until the asker has been replaced.
  f.dispatch = [&](std::string_view, const nlohmann::json&) -> DispatchOutcome {
    released.wait();
    return nlohmann::json{{"value", "token-for-the-first"}};
  };
  f.receive(R"({"id":1,"method":"secret.get","params":{"name":"refresh-token"}})");

  // The asker is replaced before its answer is ready; the successor reuses id 1.
  const auto successor_file = f.file.string() + "-successor";
  std::filesystem::remove(successor_file);
  // take() empties the slot and fill() puts a successor there. Both use id 1, so only the child
  // itself tells them apart.
  f.vovi.take();
  f.vovi.fill(f.start_capture(successor_file));
  release.set_value();
  ASSERT_TRUE(eventually([&] { return log.count("dropped the answer to request 1: the vovi that asked has gone") == 1; }));
  f.vovi.stop();
  // Neither the successor nor the original asker received anything.
  EXPECT_EQ(Fixture::read(successor_file), "");
  EXPECT_EQ(f.written(), "");
  EXPECT_EQ(log.count("could not answer vovi"), 0);
  std::filesystem::remove(successor_file);
  log::set_max_level(level);
}

TEST(Inbound, AnswerThatCannotBeSentIsLogged) {
  qor::testing::LogLines log;
  Fixture f;
  // A vovi still in the slot whose input is closed.
  auto closed = shell::ChildProcess::start(f.rt.io.get_executor(), {"/bin/sh", {"-c", "exec 0<&-; sleep 5"}, {}});
  f.vovi.fill(closed.value());
  f.child = closed.value();
  const std::string its_input = "/proc/" + std::to_string(f.child->pid()) + "/fd/0";
  // Waits until /proc no longer lists descriptor 0, so the answer's write fails for certain.
  ASSERT_TRUE(eventually([&] { return !std::filesystem::exists(its_input); }));
  f.receive(R"({"id":1,"method":"os.knownFolders"})");
  ASSERT_TRUE(eventually([&] { return log.count("could not answer vovi: Broken pipe") == 1; }));
}

TEST(Inbound, RequestsBeyondTheBoundAreRefusedAtOnce) {
  qor::testing::LogLines log;
  Fixture f;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Every dispatch blocks, so each accepted request keeps its place in flight.
  f.dispatch = [&](std::string_view, const nlohmann::json&) -> DispatchOutcome {
    released.wait();
    return nlohmann::json::object();
  };
  const int extra = 3;
  for (int id = 1; id <= Inbound::kRequestsInFlight + extra; ++id) {
    f.receive(R"({"id":)" + std::to_string(id) + R"(,"method":"os.knownFolders"})");
  }
  ASSERT_TRUE(eventually([&] { return log.count("requests at once; refused os.knownFolders") == extra; }));
  // The first refused request has id kRequestsInFlight + 1. It is answered at once with internal
  // error while the others still wait.
  const std::string refused = R"({"error":{"code":-32603,"message":"internal error"},"id":)" +
                              std::to_string(Inbound::kRequestsInFlight + 1) + R"(,"jsonrpc":"2.0"})";
  ASSERT_TRUE(eventually([&] { return f.written().find(refused) != std::string::npos; }));
  release.set_value();
  ASSERT_TRUE(eventually([&] { return f.written().find(R"({"id":1,"jsonrpc":"2.0","result":{}})") != std::string::npos; }));
  // Room again once the services have answered.
  f.receive(R"({"id":500,"method":"os.knownFolders"})");
  EXPECT_TRUE(eventually([&] { return f.written().find(R"("id":500,"jsonrpc":"2.0","result")") != std::string::npos; }));
}

}  // namespace
}  // namespace qor::sidecar
