/*
 * Parses a page's call, routes it and answers through the Reply callback as bridge_reply text.
 * Names starting with "plugin:" go to facility, which checks the page permission table and serves
 * event listening, emitting and app details. Other names come from the command table and run at
 * once on the UI thread, or as a coroutine on context_.runtime whose outcome is posted back
 * through post_. publish keeps the last payload per event in current_, which a new listener gets
 * replayed.
 */
#include "shell/page_bridge.hpp"

#include <memory>

#include <asio/co_spawn.hpp>

#include "config/config.hpp"

namespace qor::shell {

using nlohmann::json;

std::string bridge_reply(const json& id, const commands::Outcome& outcome) {
  json r = {{"id", id}, {"ok", outcome.ok()}};
  if (outcome.ok()) {
    r["value"] = outcome.value();
  } else {
    r["error"] = outcome.error();
  }
  // The replace handler swaps invalid UTF-8 in strings for U+FFFD instead of throwing.
  return r.dump(-1, ' ', false, json::error_handler_t::replace);
}

PageBridge::PageBridge(const commands::Table& table, commands::Context& context, Post post_to_ui, Deliver deliver)
    : table_(table), context_(context), post_(std::move(post_to_ui)), deliver_(std::move(deliver)) {}

void PageBridge::call(const PageIdentity& from, std::string_view message, Reply reply) {
  // Bad text gives a discarded value rather than an exception and fails the object test below; the
  // id is still echoed back when present, else null.
  auto msg = json::parse(message, nullptr, false);
  const json id = msg.is_object() && msg.contains("id") ? msg["id"] : json(nullptr);
  if (!msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string()) {
    return reply(bridge_reply(id, fail("malformed bridge message")));
  }
  const auto cmd = msg["cmd"].get<std::string>();
  json args = msg.contains("args") ? msg["args"] : json::object();
  // An explicit null args is checked as if {} had been sent.
  if (args.is_null()) args = json::object();

  // A prefix test: "plugin:event|listen" matches, "myplugin:x" does not.
  if (cmd.rfind("plugin:", 0) == 0) return reply(bridge_reply(id, facility(from, cmd, args)));

  const auto* command = table_.find(cmd);
  if (command == nullptr) return reply(bridge_reply(id, fail("command " + cmd + " not found")));
  if (auto s = commands::check_args(cmd, *command, args); !s) return reply(bridge_reply(id, fail(s.error())));
  if (command->on_ui) return reply(bridge_reply(id, command->on_ui(context_, args)));

  // The task may finish after this page has gone; the reply still goes back
  // through the UI thread, where the platform drops it if nobody waits.
  auto shared = std::make_shared<Reply>(std::move(reply));
  // The reply sits in a shared_ptr so the completion handler and the closure it posts can both
  // carry it.
  asio::co_spawn(context_.runtime, command->on_runtime(context_, std::move(args)),
                 [post = post_, shared, id](std::exception_ptr e, commands::Outcome outcome) {
                   // A coroutine exception becomes a generic failure; its text is not sent to the
                   // page.
                   auto text = bridge_reply(id, e ? commands::Outcome(fail("command failed")) : outcome);
                   post([shared, text = std::move(text)] { (*shared)(text); });
                 });
}

commands::Outcome PageBridge::facility(const PageIdentity& from, const std::string& cmd, const json& args) {
  const auto& cfg = config::get();
  if (!config::page_may_call(cfg, from.window, from.webview, cmd)) return fail("command " + cmd + " not allowed");
  auto text = [&](const char* name) -> std::optional<std::string> {
    const auto it = args.find(name);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto number = [&](const char* name) -> std::optional<long long> {
    const auto it = args.find(name);
    if (it == args.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<long long>();
  };
  if (cmd == "plugin:event|listen") {
    const auto event = text("event");
    const auto handler = number("handler");
    if (!event || !handler) return fail("invalid args for command " + cmd + ": needs event and handler");
    const auto id = next_event_id_++;
    listeners_.push_back({from.webview, *event, *handler, id});
    // Only the new listener gets the event's published payload, so a late listener still sees it.
    for (const auto& [name, payload] : current_) {
      if (name == *event) deliver(listeners_.back(), payload);
    }
    return json(id);
  }
  if (cmd == "plugin:event|unlisten") {
    const auto event = text("event");
    const auto event_id = number("eventId");
    if (!event || !event_id) return fail("invalid args for command " + cmd + ": needs event and eventId");
    // Removes only the caller's own listener; an unknown id removes nothing and still succeeds.
    std::erase_if(listeners_, [&](const Listener& l) {
      return l.webview == from.webview && l.event == *event && l.id == *event_id;
    });
    return json(nullptr);
  }
  if (cmd == "plugin:event|emit" || cmd == "plugin:event|emit_to") {
    const auto event = text("event");
    if (!event) return fail("invalid args for command " + cmd + ": needs event");
    const auto it = args.find("payload");
    // A missing payload is sent as JSON null; emit_to takes the same path and reaches every
    // listener of the event.
    emit(*event, it == args.end() ? "null" : it->dump());
    return json(nullptr);
  }
  if (cmd == "plugin:app|version") return json(cfg.version);
  if (cmd == "plugin:app|name") return json(cfg.product_name);
  if (cmd == "plugin:app|identifier") return json(cfg.identifier);
  return fail("command " + cmd + " not found");
}

void PageBridge::deliver(const Listener& l, std::string_view payload_json) {
  // The payload text is appended unparsed, while the event name is escaped through json. Handler
  // 3, event "s", id 7 and payload {"a":1} give
  // {"handler":3,"event":{"event":"s","id":7,"payload":{"a":1}}}.
  std::string text = "{\"handler\":" + std::to_string(l.handler) + ",\"event\":{\"event\":" +
                     json(l.event).dump() + ",\"id\":" + std::to_string(l.id) + ",\"payload\":";
  text.append(payload_json);
  text += "}}";
  deliver_(l.webview, text);
}

void PageBridge::emit(std::string_view event, std::string_view payload_json) {
  // Listeners may be added or dropped while delivering; walk a copy.
  const auto listeners = listeners_;
  for (const auto& l : listeners) {
    if (l.event == event) deliver(l, payload_json);
  }
}

void PageBridge::publish(std::string_view event, std::string payload_json) {
  emit(event, payload_json);
  // An existing event's payload is replaced in place and a new one is appended, so current_ holds
  // one entry per event name.
  for (auto& [name, payload] : current_) {
    if (name == event) {
      payload = std::move(payload_json);
      return;
    }
  }
  current_.emplace_back(std::string(event), std::move(payload_json));
}

void PageBridge::forget(std::string_view webview) {
  std::erase_if(listeners_, [&](const Listener& l) { return l.webview == webview; });
}

}  // namespace qor::shell
