#pragma once
// The page side of the bridge on WebView2, injected into the host's own
// pages only. The engine has no isolated script world: the script acts in
// the top-level document alone, and the host checks where every message
// comes from (the stored pages' origin, a webview of the host's own pages).

#include <string>

#include "shell/bridge_scripts.hpp"

namespace qor::platform {

// The bridge's calls and answers travel as web messages; the engine gives
// the top-level document alone the window's webview object.
inline std::string webview2_bridge() {
  return std::string(R"JS((function(){
if (window !== window.top || window.__QOR_INTERNALS__ || !window.chrome || !window.chrome.webview) return;
var hostView = window.chrome.webview, parse = JSON.parse;
var bridge = ()JS") + std::string(shell::kBridgeCore) + R"JS()(function (text) { hostView.postMessage(text); });
hostView.addEventListener('message', function (e) {
  var m; try { m = parse(e.data); } catch (_) { return; }
  if (m && m.reply) bridge.reply(m.reply); else if (m && m.event) bridge.event(m.event);
});
})();)JS";
}

}  // namespace qor::platform
