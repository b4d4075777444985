#pragma once
// What happens to each message read from vovi: state relayed to the pages
// and the tray, vovi's requests answered, responses handed to waiting calls.

#include <vector>

#include <asio/any_io_executor.hpp>

#include "rpc_host/rpc_error.hpp"
#include "shell/shell.hpp"
#include "sidecar/message.hpp"
#include "sidecar/vovi.hpp"

namespace qor::sidecar {

class Inbound {
 public:
  // `blocking` runs the dispatcher; it may be slow (the credential store).
  Inbound(Vovi& vovi, shell::Shell& shell, DispatchFn dispatch, asio::any_io_executor blocking);

  // Handles one pass's messages in arrival order.
  void handle(Message& message);

 private:
  void notification(Message& message);
  void request(Message& message);

  Vovi& vovi_;
  shell::Shell& shell_;
  DispatchFn dispatch_;
  asio::any_io_executor blocking_;
};

// The response body for a request id (its JSON text) and an outcome.
std::string response_body(std::string_view id_json, const DispatchOutcome& outcome);

}  // namespace qor::sidecar
