#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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
    file = std::filesystem::temp_directory_path() / ("qor-inbound-" + std::to_string(::getpid()));
    std::filesystem::remove(file);
    auto child = shell::ChildProcess::start(rt.io.get_executor(), {"/bin/sh", {"-c", "cat >" + file.string()}, {}});
    vovi.fill(std::move(child).value());
  }
  ~Fixture() {
    vovi.stop();
    rt.stop();
    std::filesystem::remove(file);
  }

  void receive(const std::string& body) {
    std::string padded = body;
    padded.reserve(body.size() + 64);
    Message m;
    if (classifier.classify(std::string_view(padded.data(), body.size()), m)) inbound.handle(m);
  }
  std::string written() const {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  Runtime rt;
  shell::HeadlessShell shell;
  Vovi vovi;
  std::function<DispatchOutcome(std::string_view, const nlohmann::json&)> dispatch =
      [](std::string_view method, const nlohmann::json& params) -> DispatchOutcome {
    if (method == "throws") throw std::logic_error("handler failed");
    if (method == "refuses") return rpc_fail(-32000, "no device key", "no_identity");
    return nlohmann::json{{"method", method}, {"params", params}};
  };
  Inbound inbound{vovi, shell, [this](auto m, const auto& p) { return dispatch(m, p); }, rt.pool.get_executor()};
  Classifier classifier;
  std::filesystem::path file;
};

TEST(Inbound, StateChangedIsStoredEmittedAndShownInOrder) {
  Fixture f;
  f.receive(R"({"method":"state.changed","params":null})");
  f.receive(R"({"method":"state.changed","params":[1]})");
  f.receive(R"({"method":"other","params":{"a":1}})");
  EXPECT_TRUE(f.shell.events().empty());
  EXPECT_FALSE(f.vovi.last_state());

  f.receive(R"({"method":"state.changed","params":{"n":1}})");
  f.receive(R"({"method":"state.changed","params":{"n":2}})");
  const auto events = f.shell.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "qor://state");
  EXPECT_EQ(events[0].payload, R"({"n":1})");
  EXPECT_EQ(events[1].payload, R"({"n":2})");
  EXPECT_EQ(f.shell.tray_refreshes(), (std::vector<std::string>{R"({"n":1})", R"({"n":2})"}));
  EXPECT_EQ(f.vovi.last_state().value(), R"({"n":2})");
}

TEST(Inbound, RequestsAreAnsweredUnderTheirOwnIds) {
  Fixture f;
  f.receive(R"({"id":"s-1","method":"os.knownFolders"})");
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
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  EXPECT_NE(w.find(frame(R"({"id":"s-1","jsonrpc":"2.0","result":{"method":"os.knownFolders","params":null}})")),
            std::string::npos);
  EXPECT_NE(w.find(frame(R"({"error":{"code":-32603,"message":"internal error"},"id":7,"jsonrpc":"2.0"})")),
            std::string::npos);
  EXPECT_NE(w.find(frame(
                R"({"error":{"code":-32000,"data":{"reason":"no_identity"},"message":"no device key"},"id":8,"jsonrpc":"2.0"})")),
            std::string::npos);
  EXPECT_NE(w.find(frame(R"({"id":9,"jsonrpc":"2.0","result":{"shown":true}})")), std::string::npos);
  f.shell.run_pending();
  EXPECT_EQ(f.shell.window_calls(), (std::vector<std::string>{"open /", "panel"})) << "only the request shows it";
}

TEST(Inbound, AnswerThatCannotBeSentIsLogged) {
  qor::testing::LogLines log;
  Fixture f;
  f.vovi.stop();
  f.receive(R"({"id":1,"method":"secret.get","params":{"name":"refresh-token"}})");
  ASSERT_TRUE(eventually([&] { return log.count("could not answer vovi: vovi is not running") == 1; }));
}

}  // namespace
}  // namespace qor::sidecar
