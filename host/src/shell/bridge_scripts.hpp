#pragma once
// The page side of the bridge, injected into the host's own pages only: the
// part every platform shares, and WebKit's transport.
//
// On WebKit the script message handler lives in an isolated script world: a handler
// in the page's own world would be reachable from every frame of the view,
// cross-origin frames included. The small shim in the page's world talks to
// the isolated world through DOM events that carry JSON text; the isolated
// world script runs in the top-level document only.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qor::shell {

// The platform the pages are told this host runs on, fixed when it is built.
#ifdef _WIN32
#define QOR_PAGE_PLATFORM "windows"
#else
#define QOR_PAGE_PLATFORM "linux"
#endif

inline constexpr std::string_view kBridgeWorld = "qor-bridge";
inline constexpr std::string_view kBridgeHandler = "qor";

// What the pages' side of the bridge is on every platform:
// window.__QOR_INTERNALS__ with invoke and transformCallback. A function of
// how a call's JSON text reaches the host; it returns the two ways answers
// come back, a reply ({id, ok, value | error}) and an event ({handler, event}).
inline constexpr std::string_view kBridgeCore = R"JS(function (post) {
var pending = new Map(), callbacks = new Map(), nextCall = 1, nextCallback = 1, stringify = JSON.stringify;
var internals = {
  platform: ')JS" QOR_PAGE_PLATFORM R"JS(',
  invoke: function (cmd, args) {
    return new Promise(function (resolve, reject) {
      var id = nextCall++, text;
      try { text = stringify({ id: id, cmd: String(cmd), args: args === undefined ? {} : args }); }
      catch (err) { reject(String(err && err.message || err)); return; }
      pending.set(id, [resolve, reject]);
      post(text);
    });
  },
  transformCallback: function (fn, once) {
    var id = nextCallback++;
    callbacks.set(id, { fn: fn, once: !!once });
    return id;
  }
};
Object.defineProperty(window, '__QOR_INTERNALS__', { value: Object.freeze(internals), writable: false, configurable: false, enumerable: false });
return {
  reply: function (m) {
    var p = m && pending.get(m.id); if (!p) return;
    pending.delete(m.id);
    if (m.ok) p[0](m.value === undefined ? null : m.value); else p[1](m.error);
  },
  event: function (m) {
    var c = m && callbacks.get(m.handler); if (!c) return;
    if (c.once) callbacks.delete(m.handler);
    try { c.fn(m.event); } catch (err) { setTimeout(function () { throw err; }); }
  }
};
})JS";

#undef QOR_PAGE_PLATFORM

// Where an own page finds the state document the host last had when it made
// the page: its first render draws the whole screen from it instead of
// waiting for its first call to vovi to answer. Text, checked by the page
// like any other document.
inline constexpr std::string_view kFirstStateGlobal = "__QOR_FIRST_STATE__";

// The script that hands an own page its first document; "" for none.
inline std::string first_state_script(const std::string& document) {
  if (document.empty() || document == "{}") return {};
  std::string quoted = nlohmann::json(document).dump();
  // Inside a script "</" could never end anything, but keep the text inert
  // wherever it is pasted.
  for (std::size_t at = 0; (at = quoted.find("</", at)) != std::string::npos; at += 3) quoted.replace(at, 2, "<\\/");
  return "Object.defineProperty(window, '" + std::string(kFirstStateGlobal) + "', { value: " + quoted +
         ", writable: false, configurable: false, enumerable: false });";
}

// The page's world on WebKit: calls and answers cross to the isolated world
// as DOM events carrying JSON text.
inline std::string bridge_shim() {
  return std::string(R"JS((function(){
if (window.__QOR_INTERNALS__) return;
var doc = document, Evt = window.CustomEvent, send = EventTarget.prototype.dispatchEvent, parse = JSON.parse;
var bridge = ()JS") + std::string(kBridgeCore) + R"JS()(function (text) { send.call(doc, new Evt('qor-bridge-call', { detail: text })); });
doc.addEventListener('qor-bridge-reply', function (e) { var m; try { m = parse(e.detail); } catch (_) { return; } bridge.reply(m); }, true);
doc.addEventListener('qor-bridge-event', function (e) { var m; try { m = parse(e.detail); } catch (_) { return; } bridge.event(m); }, true);
})();)JS";
}

// The isolated world: forwards calls to the host and events to the shim.
inline constexpr std::string_view kBridgeIsolated = R"JS((function(){
var handler = window.webkit.messageHandlers.qor, doc = document;
function pass(name, text) { doc.dispatchEvent(new CustomEvent(name, { detail: text })); }
doc.addEventListener('qor-bridge-call', function (e) {
  var text = e.detail, id = null;
  if (typeof text !== 'string') return;
  try { id = JSON.parse(text).id; } catch (_) { return; }
  handler.postMessage(text).then(function (reply) { pass('qor-bridge-reply', String(reply)); }, function (err) {
    pass('qor-bridge-reply', JSON.stringify({ id: id, ok: false, error: String(err && err.message || err) }));
  });
}, true);
window.__qorDeliver = function (text) { pass('qor-bridge-event', text); };
})();)JS";

}  // namespace qor::shell
