#include "sidecar/inbound.hpp"

#include <asio/post.hpp>

#include "lib/log.hpp"

namespace qor::sidecar {
namespace {

bool is_json_object(std::string_view text) { return !text.empty() && text.front() == '{'; }

void send_answer(Vovi& vovi, const std::string& body) {
  if (Status sent = vovi.send_body(body); !sent) log::warn("could not answer vovi: " + sent.error());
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
    : vovi_(vovi), shell_(shell), dispatch_(std::move(dispatch)), blocking_(std::move(blocking)) {}

void Inbound::handle(Message& message) {
  switch (message.kind) {
    case Kind::notification: notification(message); break;
    case Kind::request: request(message); break;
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
  if (message.method != "state.changed" || !is_json_object(message.params)) return;
  vovi_.store_state(message.params);
  shell_.emit_all("qor://state", message.params);
  shell_.refresh_tray(std::move(message.params));
}

void Inbound::request(Message& message) {
  if (message.method == "panel.show") {
    shell::Shell* shell = &shell_;
    shell_.post_to_ui([shell] {
      shell->open_main_window("/");
      shell->show_panel();
    });
    send_answer(vovi_, response_body(message.id, nlohmann::json{{"shown", true}}));
    return;
  }
  asio::post(blocking_, [this, method = std::move(message.method), params = std::move(message.params),
                         id = std::move(message.id)] {
    DispatchOutcome outcome = rpc_fail(-32603, "internal error");
    try {
      outcome = dispatch_(method, nlohmann::json::parse(params));
    } catch (...) {
      // A handler that fails abnormally still owes vovi an answer.
    }
    send_answer(vovi_, response_body(id, outcome));
  });
}

}  // namespace qor::sidecar
