#include "main_window/web_address.hpp"

#include "base/utf8.hpp"
#include "main_window/uri.hpp"

namespace qor::main_window {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The address written out, with the root path an http(s) address without a
// path points at.
std::string written(Uri u) {
  if (u.path.empty()) u.path = "/";
  return join_uri(u);
}

// A host an http(s) address can carry: a name of letters, digits, "-", "_"
// and "." (names in other scripts too), or an IPv6 literal.
bool is_web_host(const std::optional<std::string>& host) {
  if (!host || host->empty()) return false;
  const std::string_view h(*host);
  if (h.find(':') != std::string_view::npos) {
    return h.find_first_not_of("0123456789abcdefABCDEF:.") == std::string_view::npos;
  }
  bool has_name = false;
  for (unsigned char c : h) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80;
    if (!alnum && c != '-' && c != '_' && c != '.') return false;
    // Separators alone are not a name: "..." or "-" is refused because no letter, digit or
    // non-ASCII byte was seen.
    has_name = has_name || alnum;
  }
  return has_name;
}

// The text as an absolute address: none when it does not parse, or when it
// names the http(s) scheme without a host such an address must have.
std::optional<Uri> parse_absolute(std::string_view text) {
  auto u = parse_uri(text);
  if (!u) return u;
  if ((u->scheme == "http" || u->scheme == "https") && !is_web_host(u->host)) return std::nullopt;
  return u;
}

}  // namespace

std::string_view trim(std::string_view s) {
  const auto ws = " \t\r\n\f\v";
  const auto first = s.find_first_not_of(ws);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(ws) - first + 1);
}

std::optional<WebAddress> parse_address(std::string_view text) {
  auto u = parse_uri(text);
  if (!u) return std::nullopt;
  WebAddress a;
  a.scheme = std::move(u->scheme);
  a.host = lower(u->host.value_or(""));
  a.port = u->port;
  a.path = std::move(u->path);
  a.query = u->query.value_or("");
  return a;
}

int default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return -1;
}

bool same_origin(std::string_view origin, std::string_view address) {
  const auto o = parse_address(origin);
  if (!o) return false;
  const auto a = parse_address(address);
  if (!a) return false;
  const int op = o->port >= 0 ? o->port : default_port(o->scheme);
  const int ap = a->port >= 0 ? a->port : default_port(a->scheme);
  return o->scheme == a->scheme && o->host == a->host && op == ap;
}

std::string form_encode(std::string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // These characters stay as they are; a space becomes '+' and every other byte, UTF-8 bytes
    // included, is escaped: "a b&" gives "a+b%26".
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::optional<std::string> normalise_address(std::string_view text, std::string_view search_origin) {
  const auto t = utf8::trim_white_space(text);
  // Empty text, or text over 2000 bytes, is never turned into an address or a search.
  if (t.empty() || t.size() > 2000) return std::nullopt;
  if (auto u = parse_absolute(t)) {
    if (u->scheme != "http" && u->scheme != "https") return std::nullopt;
    return written(std::move(*u));
  }
  // Text with a dot but no space, such as "example.com/x", is taken as a host and path; "hello
  // world" becomes a search.
  if (t.find(' ') == std::string_view::npos && t.find('.') != std::string_view::npos) {
    auto u = parse_absolute("https://" + std::string(t));
    if (!u) return std::nullopt;
    return written(std::move(*u));
  }
  return std::string(search_origin) + "/search?q=" + form_encode(t);
}

}  // namespace qor::main_window
