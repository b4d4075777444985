#pragma once
// Pairing and service links: the verification page opened only on the
// service origin, the short list of other service pages, and pairing links
// (qor://pair) handed to vovi.

#include <chrono>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "command_table/command_table.hpp"
#include "base/result.hpp"

namespace qor::sidecar {
class Vovi;
}

namespace qor::deeplink {

// A command-line argument that is a pairing link: trimmed, stripped of
// surrounding double quotes, "qor://pair" in any ASCII case, then its end,
// "/", "?" or "#".
bool is_pairing_link(std::string_view arg);

// The main window's page for a verification address on the origin, or
// "verification URL is not on the qor origin".
Result<std::string> verification_page(std::string_view origin, std::string_view address);

// qor_pairing_open and qor_open_qor.
void register_link_commands(commands::Table& table);

struct LinkRetry {
  int attempts = 20;
  std::chrono::milliseconds pause{500};
};

// Hands a pairing link to vovi, trying again while it is starting or busy;
// logs a warning when it never takes it.
asio::awaitable<void> forward_pairing_link(sidecar::Vovi& vovi, LinkRetry retry = {});

}  // namespace qor::deeplink
