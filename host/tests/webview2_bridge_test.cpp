// The Windows pages' side of the bridge, run for real in Node with the
// engine's webview object played: no Windows engine runs here, and this is
// the script every Windows page starts with.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "windows/shell/bridge_script.hpp"

namespace qor::platform {
namespace {

// Runs the script in a played top-level window (or a frame), then `steps`;
// what the steps print.
std::string run_in_node(const std::string& steps, bool top) {
  // Named by process id, so test programs running side by side use separate folders.
  const auto dir = std::filesystem::temp_directory_path() / ("qor-bridge-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "run.js";
  // The script stands in for the engine. postMessage records into posted, and only 'message'
  // listeners are kept. deliver hands each listener a JSON string as event.data. Setting top to
  // some other object makes the page look like a frame. The steps run inside an async function so
  // that they can await.
  std::ofstream(file) << "const posted = [], listeners = [];\n"
                         "globalThis.window = globalThis;\n"
                         "window.chrome = { webview: { postMessage: (t) => posted.push(t),"
                         " addEventListener: (name, fn) => { if (name === 'message') listeners.push(fn); } } };\n"
                      << (top ? "window.top = window;\n" : "window.top = {};\n")
                      << "const deliver = (m) => listeners.forEach((fn) => fn({ data: JSON.stringify(m) }));\n"
                      << webview2_bridge() << "\n(async () => {\n" << steps << "\n})();\n";
  // QOR_TEST_NODE names the node program. stderr is merged into the output so that script errors
  // appear in the failure messages.
  const std::string command = std::string(QOR_TEST_NODE) + " " + file.string() + " 2>&1";
  std::string out;
  // If node cannot be started, out stays empty and every check that looks for text fails with that
  // empty output.
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    ::pclose(p);
  }
  std::filesystem::remove_all(dir);
  return out;
}

// Replies arrive out of order, and id 1 is answered twice. The first reply for an id settles it;
// later ones are ignored. A true second argument to transformCallback makes a listener that is
// removed after one event.
TEST(WebView2PageBridge, CallsGoOutAsWebMessagesAndRepliesAndEventsComeBack) {
  const std::string out = run_in_node(R"JS(
    const q = window.__QOR_INTERNALS__;
    const first = q.invoke('qor_state_get', {});
    const second = q.invoke('qor_task_stop', { taskId: 'x' });
    console.log('posted ' + posted.join(' | '));
    deliver({ reply: { id: 2, ok: false, error: 'not running' } });
    deliver({ reply: { id: 1, ok: true, value: { relay: 'ready' } } });
    deliver({ reply: { id: 1, ok: true, value: 'again' } });
    console.log('first ' + JSON.stringify(await first));
    await second.catch((e) => console.log('second ' + e));
    const got = [];
    const h = q.transformCallback((e) => got.push(e), true);
    deliver({ event: { handler: h, event: { event: 'qor://state', payload: 1 } } });
    deliver({ event: { handler: h, event: { event: 'qor://state', payload: 2 } } });
    console.log('events ' + JSON.stringify(got));
    window.__QOR_INTERNALS__ = null;
    console.log('fixed ' + (window.__QOR_INTERNALS__ === q) + ' ' + Object.isFrozen(q));
  )JS", true);
  // Each call goes out as one JSON text of id, cmd and args, with ids counting from 1 in call
  // order.
  EXPECT_NE(out.find(R"(posted {"id":1,"cmd":"qor_state_get","args":{}} | {"id":2,"cmd":"qor_task_stop","args":{"taskId":"x"}})"),
            std::string::npos) << out;
  EXPECT_NE(out.find(R"(first {"relay":"ready"})"), std::string::npos) << out;
  EXPECT_NE(out.find("second not running"), std::string::npos) << out;
  EXPECT_NE(out.find(R"(events [{"event":"qor://state","payload":1}])"), std::string::npos) << "a once listener hears once: " << out;
  // Assigning null leaves the object in place, and the object is frozen.
  EXPECT_NE(out.find("fixed true true"), std::string::npos) << out;
}

TEST(WebView2PageBridge, AFrameGetsNoBridge) {
  // Outside the top window the script installs neither the internals object nor a message
  // listener.
  const std::string out = run_in_node("console.log('bridge ' + typeof window.__QOR_INTERNALS__ + ' ' + listeners.length);", false);
  EXPECT_NE(out.find("bridge undefined 0"), std::string::npos) << out;
}

}  // namespace
}  // namespace qor::platform
