#pragma once
// Absolute URIs split into their parts, the same on every platform. Parts
// stay as written (percent escapes kept), except the host, whose escapes are
// decoded; text from outside is read leniently: white space around it is
// dropped, spaces inside become %20 and tabs and line breaks go.

#include <optional>
#include <string>
#include <string_view>

namespace qor::main_window {

struct Uri {
  std::string scheme;  // lower case
  std::optional<std::string> userinfo;
  std::optional<std::string> host;  // none without "//"; an IPv6 literal without brackets
  int port = -1;                    // -1 when none is written
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// None when the text has no scheme, a port that is not a number up to
// 65535, an unclosed IPv6 literal or a host that does not decode.
std::optional<Uri> parse_uri(std::string_view text);

// The parts written out again.
std::string join_uri(const Uri& uri);

}  // namespace qor::main_window
