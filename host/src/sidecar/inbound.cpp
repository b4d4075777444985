/*
 * Acts on each classified message from vovi. Responses go straight to vovi_.answer, and
 * state.changed notifications are stored and relayed. Requests are either handled at once
 * (panel.show) or posted to the blocking executor. There dispatch_ runs and the answer goes back
 * to the child process that asked. in_flight_ counts posted requests and is touched both by the
 * reading side and by the executor.
 */
#include "sidecar/inbound.hpp"

#include <asio/post.hpp>

#include "base/log.hpp"
#include "base/wipe.hpp"

namespace qor::sidecar {
namespace {

bool is_json_object(std::string_view text) { return !text.empty() && text.front() == '{'; }

void wipe_strings(nlohmann::json& j) {
  if (j.is_string()) {
    wipe(j.get_ref<std::string&>());
  } else if (j.is_structured()) {
    for (auto& member : j) wipe_strings(member);
  }
}

void send_answer(Vovi& vovi, const std::weak_ptr<shell::ChildProcess>& asker, std::string_view id,
                 const std::string& body) {
  // asker is held weakly so a queued answer does not keep the child process alive; once that
  // process is gone, lock gives null.
  auto sent = vovi.answer_child(asker.lock(), body);
  if (!sent) {
    log::warn("could not answer vovi: " + sent.error());
  } else if (*sent == Vovi::Delivery::asker_gone) {
    log::debug("dropped the answer to request " + std::string(id) + ": the vovi that asked has gone");
  }
}

}  // namespace

std::string response_body(std::string_view id_json, const DispatchOutcome& outcome) {
  // Members in ascending byte order: error/result, id, jsonrpc.
  std::string body;
  if (outcome) {
    const std::string result = outcome->dump();
    body.reserve(result.size() + id_json.size() + 40);
    body += "{\"id\":";
    body += id_json;
    body += ",\"jsonrpc\":\"2.0\",\"result\":";
    body += result;
    body += '}';
    return body;
  }
  const RpcError& e = outcome.error();
  nlohmann::json error = {{"code", e.code}, {"message", e.message}};
  if (e.reason) error["data"] = {{"reason", *e.reason}};
  body += "{\"error\":";
  body += error.dump();
  body += ",\"id\":";
  body += id_json;
  body += ",\"jsonrpc\":\"2.0\"}";
  return body;
}

Inbound::Inbound(Vovi& vovi, shell::Shell& shell, DispatchFn dispatch, asio::any_io_executor blocking)
    : vovi_(vovi), shell_(shell), relay_(shell), dispatch_(std::move(dispatch)), blocking_(std::move(blocking)) {}

void Inbound::handle(Message& message, const std::shared_ptr<shell::ChildProcess>& from) {
  switch (message.kind) {
    case Kind::notification: notification(message); break;
    case Kind::request: request(message, from); break;
    case Kind::response:
      if (message.failed) {
        vovi_.answer(message.response_id, fail(std::move(message.result)));
      } else {
        vovi_.answer(message.response_id, std::move(message.result));
      }
      break;
    case Kind::invalid: log::warn("vovi sent an invalid JSON-RPC message"); break;
  }
}

void Inbound::notification(Message& message) {
  // params is text cut from parsed JSON, so its first character is enough to tell an object; every
  // other notification is ignored.
  if (message.method != "state.changed" || !is_json_object(message.params)) return;
  vovi_.store_state(message.params);
  relay_.publish(std::move(message.params));
}

void Inbound::request(Message& message, const std::shared_ptr<shell::ChildProcess>& from) {
  if (message.method == "panel.show") {
    shell::Shell* shell = &shell_;
    // The window is opened later on the UI thread, and the answer below is sent without waiting
    // for it.
    shell_.post_to_ui([shell] {
      shell->open_main_window("/");
      shell->show_panel();
    });
    send_answer(vovi_, from, message.id, response_body(message.id, nlohmann::json{{"shown", true}}));
    return;
  }
  // A vovi that asks faster than the services answer is refused, not queued.
  if (in_flight_.fetch_add(1) >= kRequestsInFlight) {
    in_flight_.fetch_sub(1);
    log::warn("vovi sent more than " + std::to_string(kRequestsInFlight) + " requests at once; refused " +
              message.method);
    send_answer(vovi_, from, message.id, response_body(message.id, rpc_fail(-32603, "internal error")));
    return;
  }
  // The lambda owns moved copies of the message fields and only a weak reference to the asker; it
  // is mutable so that params can be wiped.
  asio::post(blocking_, [this, asker = std::weak_ptr(from), method = std::move(message.method),
                         params = std::move(message.params), id = std::move(message.id)]() mutable {
    // This stays the answer when parsing params or the dispatcher throws.
    DispatchOutcome outcome = rpc_fail(-32603, "internal error");
    nlohmann::json parsed;
    try {
      parsed = nlohmann::json::parse(params);
      outcome = dispatch_(method, parsed);
    } catch (...) {
      // A handler that fails abnormally still owes vovi an answer.
    }
    // A secret that vovi sent (secret.set) is wiped as soon as it is used,
    // and so is one the answer carries (secret.get) once it is written.
    wipe(params);
    wipe_strings(parsed);
    std::string body = response_body(id, outcome);
    if (outcome) wipe_strings(*outcome);
    // The slot is given back before sending, so the count no longer includes a request whose work
    // is done.
    in_flight_.fetch_sub(1);
    send_answer(vovi_, asker, id, body);
    wipe(body);
  });
}

}  // namespace qor::sidecar
