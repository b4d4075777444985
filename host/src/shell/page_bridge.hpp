#pragma once
// The host side of the page bridge: one call from one of the host's own
// pages, checked and answered; events handed to the pages that listen.
// Shell facility commands are checked against the page permission table by
// the calling page's window and webview labels; the host's own commands are
// looked up in the command table. UI thread only.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "command_table/command_table.hpp"

namespace qor::shell {

struct PageIdentity {
  std::string window;
  std::string webview;
};

class PageBridge {
 public:
  // The reply's JSON text: {"id":…,"ok":true,"value":…} or {"id":…,"ok":false,"error":"…"}.
  using Reply = std::function<void(std::string reply_json)>;
  // Hands one event ({"handler":…,"event":{"event":…,"id":…,"payload":…}}) to a page.
  using Deliver = std::function<void(const std::string& webview, const std::string& event_json)>;
  using Post = std::function<void(std::function<void()>)>;

  PageBridge(const commands::Table& table, commands::Context& context, Post post_to_ui, Deliver deliver);

  // `message` is the page's JSON text {"id":…,"cmd":…,"args":{…}}. The reply
  // may come later (commands on the runtime); it is always made on the UI thread.
  void call(const PageIdentity& from, std::string_view message, Reply reply);

  // To every listener of `event`, in the order they listened.
  void emit(std::string_view event, std::string_view payload_json);
  // Emits and keeps the payload as the event's current value: a page that
  // starts listening later gets it at once, so no page misses what it was
  // told before it was ready.
  void publish(std::string_view event, std::string payload_json);

  // A page's document went away: its listeners go with it.
  void forget(std::string_view webview);

  std::size_t listener_count() const { return listeners_.size(); }

 private:
  struct Listener {
    std::string webview;
    std::string event;
    long long handler;
    long long id;
  };

  void deliver(const Listener& l, std::string_view payload_json);
  commands::Outcome facility(const PageIdentity& from, const std::string& cmd, const nlohmann::json& args);

  const commands::Table& table_;
  commands::Context& context_;
  Post post_;
  Deliver deliver_;
  std::vector<Listener> listeners_;
  std::vector<std::pair<std::string, std::string>> current_;
  long long next_event_id_ = 1;
};

// The reply text for a request id and an outcome.
std::string bridge_reply(const nlohmann::json& id, const commands::Outcome& outcome);

}  // namespace qor::shell
