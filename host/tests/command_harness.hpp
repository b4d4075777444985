/*
 * Test fixture that builds a MainWindow on FakeWindowing and a commands::Context around it. vovi's
 * child is a shell that appends every byte the host writes to a temp file. run() looks up a
 * command in the host table and checks its arguments. It then either calls the command's UI
 * handler directly, or starts its runtime coroutine and answers each new request frame it reads
 * back from that file until the outcome is ready. sent() reparses the file into JSON bodies, and
 * app_page() runs the UI work MainWindow posted before reading the app webview's URL.
 */
#pragma once
// Page commands run as the bridge runs them, against a vovi stood in by a
// child that keeps every frame the host writes; the test answers them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>

#include <asio/post.hpp>
#include <nlohmann/json.hpp>

#include "fake_windowing.hpp"
#include "lib/commands.hpp"
#include "link_harness.hpp"
#include "main_window/main_window.hpp"
#include "sidecar/vovi.hpp"

namespace qor::testing {

class CommandHarness : public ::testing::Test {
 protected:
  using json = nlohmann::json;

  CommandHarness() {
    // The process id keeps this file apart from the capture of other test processes running at the
    // same time.
    capture = std::filesystem::temp_directory_path() / ("qor-cmd-" + std::to_string(::getpid()));
    // Cleared first so sent() sees only frames from this fixture, not a file left behind by an
    // earlier process with the same id.
    std::filesystem::remove(capture);
    main = std::make_unique<main_window::MainWindow>(main_window::MainWindowDeps{
        fake, vovi, runtime.io.get_executor(),
        [this](std::function<void()> work) {
          std::lock_guard lock(mutex);
          posted.push_back(std::move(work));
        },
        [](const std::string&) {}, [] { return std::optional<std::string>("http://127.0.0.1:4280"); },
        "https://app.qor.test", "https://search.qor.test", std::nullopt});
    // Built from *main, so main has to exist first; context is declared after main and is
    // therefore destroyed before it.
    context = std::make_unique<commands::Context>(commands::Context{vovi, *main, runtime.io.get_executor()});
    // Folder opening records each requested folder in `opened` and returns an ok Status.
    context->open_folder = [this](const std::string& folder) {
      std::lock_guard lock(mutex);
      opened.push_back(folder);
      return Status{};
    };
    start_vovi();
  }
  // vovi is stopped before the runtime whose executor it was started on, and the capture file is
  // deleted last.
  ~CommandHarness() override {
    vovi.stop();
    runtime.stop();
    std::filesystem::remove(capture);
  }

  void start_vovi() {
    // `cat >>` appends its input to the capture file, so every frame the host writes lands there
    // verbatim. The child never replies, so answers come only from vovi.answer in run(). Appending
    // also keeps earlier frames when vovi is started again.
    auto child = shell::ChildProcess::start(runtime.io.get_executor(), {"/bin/sh", {"-c", "cat >>" + capture.string()}, {}});
    // ASSERT_TRUE returns only from this helper, so a failed start leaves vovi unfilled and the
    // failure shows up in later calls.
    ASSERT_TRUE(child.ok());
    vovi.fill(child.value());
  }

  // Every request the host has written to vovi so far.
  std::vector<json> sent() const {
    std::ifstream in(capture, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string all = s.str();
    std::vector<json> out;
    // A frame is `Content-Length: N`, a blank line, then N body bytes. Example: for
    // `Content-Length: 2` followed by the blank line and `{}`, the header end is found at 17, the
    // rfind lands on 0, the length text is the single byte at 16, and the body is the 2 bytes from
    // 21.
    for (std::size_t at = 0; (at = all.find("\r\n\r\n", at)) != std::string::npos;) {
      const std::size_t header = all.rfind("Content-Length: ", at);
      // 16 is the length of `Content-Length: `, so the substring is just the digits up to the
      // header end.
      const std::size_t length = std::stoul(all.substr(header + 16, at - header - 16));
      at += 4;
      // A body not fully written yet stops the scan; a later call picks it up.
      if (at + length > all.size()) break;
      out.push_back(json::parse(all.substr(at, length)));
      at += length;
    }
    return out;
  }

  // Runs a command; a request it makes of vovi is answered with `result`
  // (a JSON text), or with an error when `result` starts with "error:".
  commands::Outcome run(const std::string& name, json args = json::object(), std::string result = "{}") {
    const auto* c = table.find(name);
    if (c == nullptr) return fail("no command " + name);
    if (auto s = commands::check_args(name, *c, args); !s) return fail(s.error());
    if (c->on_ui) return c->on_ui(*context, args);
    // Frames already captured before this command are not answered.
    std::size_t answered = sent().size();
    auto outcome = runtime.start(c->on_runtime(*context, args));
    // Polls every 5 ms; whenever the frame count grows, the newest frame is answered with
    // `result`.
    while (outcome.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
      const auto frames = sent();
      if (frames.size() <= answered) continue;
      answered = frames.size();
      // substr(6) drops the `error:` prefix, so `error:vovi restarted` fails with `vovi
      // restarted`.
      sidecar::Answer a = result.starts_with("error:") ? sidecar::Answer(fail(result.substr(6)))
                                                       : sidecar::Answer(std::string(result));
      std::promise<void> done;
      // vovi.answer runs on the runtime's io thread, and the test thread waits on `done`
      // meanwhile, so `a` and `frames`, captured by reference, are still alive when it runs.
      asio::post(runtime.io, [&] {
        vovi.answer(frames.back()["id"].get<std::uint64_t>(), std::move(a));
        done.set_value();
      });
      done.get_future().get();
    }
    return outcome.get();
  }

  // The main window's pages opened so far (the posted UI work is run).
  std::string app_page() {
    std::vector<std::function<void()>> batch;
    {
      std::lock_guard lock(mutex);
      // Swapping the queue out lets the work run without the mutex held, so work that posts again
      // does not lock the non-recursive mutex twice.
      batch.swap(posted);
    }
    for (auto& w : batch) w();
    // An empty string means no app webview has been created yet.
    return fake.has_webview("app") ? fake.view("app").url : "";
  }

  // Declared first, so it is destroyed last, after vovi, main and context, which were given its
  // executor.
  Runtime runtime;
  sidecar::Vovi vovi{std::chrono::milliseconds(5000)};
  FakeWindowing fake;
  std::filesystem::path capture;
  std::mutex mutex;
  std::vector<std::function<void()>> posted;
  std::vector<std::string> opened;
  std::unique_ptr<main_window::MainWindow> main;
  commands::Table table = commands::host_commands();
  std::unique_ptr<commands::Context> context;
};

}  // namespace qor::testing
