#pragma once
// Web addresses as the main window's rules see them: the parts, the origin
// test with effective ports, and turning typed text into an address.

#include <optional>
#include <string>
#include <string_view>

namespace qor::main_window {

struct WebAddress {
  std::string scheme;  // lower case
  std::string host;    // lower case; empty when there is none
  int port = -1;       // -1 when none is written
  std::string path;
  std::string query;   // without "?"; empty when none
};

// An absolute address, or none.
std::optional<WebAddress> parse_address(std::string_view text);

// The scheme's well-known port, or -1 when it has none.
int default_port(std::string_view scheme);

// Same scheme, same host (no host on either side counts as the same) and
// same effective port. False when either side does not parse.
bool same_origin(std::string_view origin, std::string_view address);

// Typed text to an http(s) address: a whole address, a bare host name, or a
// search on the search service. None for anything that is not a web address.
std::optional<std::string> normalise_address(std::string_view text, std::string_view search_origin);

// application/x-www-form-urlencoded form of one value.
std::string form_encode(std::string_view text);

std::string_view trim(std::string_view s);

}  // namespace qor::main_window
