#pragma once
// The page side of the bridge on WebView2, injected into the host's own
// pages only. The engine has no isolated script world: the script acts in
// the top-level document alone, and the host checks where every message
// comes from (the stored pages' origin, a webview of the host's own pages).

#include <string_view>

namespace qor::platform {

// window.__QOR_INTERNALS__ with invoke and transformCallback, as the pages
// expect on every platform; replies and events arrive as web messages.
inline constexpr std::string_view kWebView2Bridge = R"JS((function(){
if (window !== window.top || window.__QOR_INTERNALS__ || !window.chrome || !window.chrome.webview) return;
var hostView = window.chrome.webview, pending = new Map(), callbacks = new Map(), nextCall = 1, nextCallback = 1;
var parse = JSON.parse, stringify = JSON.stringify;
hostView.addEventListener('message', function (e) {
  var m; try { m = parse(e.data); } catch (_) { return; }
  if (m && m.reply) {
    var p = pending.get(m.reply.id); if (!p) return;
    pending.delete(m.reply.id);
    if (m.reply.ok) p[0](m.reply.value === undefined ? null : m.reply.value); else p[1](m.reply.error);
  } else if (m && m.event) {
    var c = callbacks.get(m.event.handler); if (!c) return;
    if (c.once) callbacks.delete(m.event.handler);
    try { c.fn(m.event.event); } catch (err) { setTimeout(function () { throw err; }); }
  }
});
var internals = {
  platform: 'windows',
  invoke: function (cmd, args) {
    return new Promise(function (resolve, reject) {
      var id = nextCall++, text;
      try { text = stringify({ id: id, cmd: String(cmd), args: args === undefined ? {} : args }); }
      catch (err) { reject(String(err && err.message || err)); return; }
      pending.set(id, [resolve, reject]);
      hostView.postMessage(text);
    });
  },
  transformCallback: function (fn, once) {
    var id = nextCallback++;
    callbacks.set(id, { fn: fn, once: !!once });
    return id;
  }
};
Object.defineProperty(window, '__QOR_INTERNALS__', { value: Object.freeze(internals), writable: false, configurable: false, enumerable: false });
})();)JS";

}  // namespace qor::platform
