#pragma once
// What happens to each message read from vovi: state relayed to the pages
// and the tray, vovi's requests answered, responses handed to waiting calls.

#include <atomic>
#include <memory>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "rpc_host/rpc_error.hpp"
#include "shell/shell.hpp"
#include "shell/child_process.hpp"
#include "sidecar/message.hpp"
#include "sidecar/state_relay.hpp"
#include "sidecar/vovi.hpp"

namespace qor::sidecar {

class Inbound {
 public:
  // Requests from vovi being dispatched at once; beyond this they are refused.
  static constexpr int kRequestsInFlight = 64;

  // `blocking` runs the dispatcher; it may be slow (the credential store).
  Inbound(Vovi& vovi, shell::Shell& shell, DispatchFn dispatch, asio::any_io_executor blocking);

  // Handles one message read from `from`, in arrival order.
  void handle(Message& message, const std::shared_ptr<shell::ChildProcess>& from);

  // vovi is down: the tray shows the offline look.
  void went_offline() { relay_.offline(); }

 private:
  void notification(Message& message);
  void request(Message& message, const std::shared_ptr<shell::ChildProcess>& from);

  Vovi& vovi_;
  shell::Shell& shell_;
  StateRelay relay_;
  DispatchFn dispatch_;
  asio::any_io_executor blocking_;
  std::atomic<int> in_flight_{0};
};

// The response body for a request id (its JSON text) and an outcome.
std::string response_body(std::string_view id_json, const DispatchOutcome& outcome);

}  // namespace qor::sidecar
