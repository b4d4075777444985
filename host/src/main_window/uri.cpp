/*
 * Splits absolute URI text into scheme, userinfo, host, port, path, query and fragment, and writes
 * such parts back out. parse_uri first runs the text through cleaned, then peels parts off the
 * front of a view in order: the scheme up to ':', an authority only when "//" follows, then the
 * path, query and fragment. Host escapes are decoded by decoded_host and the port is read by
 * parse_port; every other part is copied as written.
 */
#include "main_window/uri.hpp"

#include <charconv>

namespace qor::main_window {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Addresses pasted or typed carry stray white space: around it dropped,
// spaces inside escaped, tabs and line breaks inside removed.
std::string cleaned(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == ' ') {
      out += "%20";
    } else if (c != '\t' && c != '\n' && c != '\r') {
      out += c;
    }
  }
  return out;
}

// The host's percent escapes decoded; none when an escape is malformed or
// decodes to nothing a host can hold.
std::optional<std::string> decoded_host(std::string_view host) {
  std::string out;
  out.reserve(host.size());
  for (std::size_t i = 0; i < host.size(); ++i) {
    if (host[i] != '%') {
      out += host[i];
      continue;
    }
    // An escape needs two more characters: for "a%4" (size 3), i=1 gives 3 >= 3 and the host is
    // refused.
    if (i + 2 >= host.size()) return std::nullopt;
    const int hi = hex_value(host[i + 1]);
    const int lo = hex_value(host[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    const char c = static_cast<char>(hi * 16 + lo);
    if (c == '\0') return std::nullopt;
    out += c;
    i += 2;
  }
  return out;
}

bool parse_port(std::string_view text, int& port) {
  // No port text, as in "host" or "host:", leaves port untouched, so Uri::port stays -1.
  if (text.empty()) return true;
  for (char c : text) {
    if (!is_digit(c)) return false;
  }
  // The length test comes after the digit test and keeps from_chars within int: "65536" parses and
  // is then refused by the range test, while "000080" is refused for its length alone.
  if (text.size() > 5) return false;
  int value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value > 65535) return false;
  port = value;
  return true;
}

}  // namespace

std::optional<Uri> parse_uri(std::string_view text) {
  const std::string s = cleaned(text);
  std::string_view rest(s);

  // The scheme: a letter, then letters, digits, "+", "-" and ".", then ":".
  std::size_t i = 0;
  // The i > 0 test keeps the first character a letter, so "1a:x" stops at i=0 and fails.
  while (i < rest.size() && (is_alpha(rest[i]) || (i > 0 && (is_digit(rest[i]) || rest[i] == '+' || rest[i] == '-' ||
                                                             rest[i] == '.')))) {
    ++i;
  }
  // Text with no ':' after the scheme characters, such as "example", has no scheme and is refused.
  if (i == 0 || i >= rest.size() || rest[i] != ':') return std::nullopt;
  Uri uri;
  for (char c : rest.substr(0, i)) uri.scheme += lower(c);
  rest.remove_prefix(i + 1);

  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    // rfind takes the last '@', so "a@b@host" gives userinfo "a@b" and host "host".
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
      uri.userinfo = std::string(authority.substr(0, at));
      authority.remove_prefix(at + 1);
    }
    std::string_view host;
    std::string_view port;
    if (authority.starts_with('[')) {
      const auto close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      // The brackets are dropped and the literal is not decoded: "[::1]:8080" gives host "::1" and
      // port text "8080"; anything other than ':' after ']' is refused.
      host = authority.substr(1, close - 1);
      const auto after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after.front() != ':') return std::nullopt;
        port = after.substr(1);
      }
      uri.host = std::string(host);
    } else {
      const auto colon = authority.find(':');
      host = authority.substr(0, colon);
      if (colon != std::string_view::npos) port = authority.substr(colon + 1);
      auto h = decoded_host(host);
      if (!h) return std::nullopt;
      uri.host = std::move(*h);
    }
    if (!parse_port(port, uri.port)) return std::nullopt;
  }

  const auto query_at = rest.find_first_of("?#");
  uri.path = std::string(rest.substr(0, query_at));
  rest.remove_prefix(query_at == std::string_view::npos ? rest.size() : query_at);
  if (rest.starts_with('?')) {
    const auto hash = rest.find('#');
    // The query runs from after '?' up to '#', or to the end when there is no '#'.
    uri.query = std::string(rest.substr(1, hash == std::string_view::npos ? std::string_view::npos : hash - 1));
    rest.remove_prefix(hash == std::string_view::npos ? rest.size() : hash);
  }
  if (rest.starts_with('#')) uri.fragment = std::string(rest.substr(1));
  return uri;
}

std::string join_uri(const Uri& uri) {
  std::string out = uri.scheme + ":";
  if (uri.host) {
    out += "//";
    if (uri.userinfo) out += *uri.userinfo + "@";
    // A host holding ':' is written in brackets, the form parse_uri reads an IPv6 literal from.
    if (uri.host->find(':') != std::string::npos) {
      out += "[" + *uri.host + "]";
    } else {
      out += *uri.host;
    }
    // A port of -1 writes nothing, so an address parsed without a port comes back without one.
    if (uri.port >= 0) out += ":" + std::to_string(uri.port);
  }
  out += uri.path;
  if (uri.query) out += "?" + *uri.query;
  if (uri.fragment) out += "#" + *uri.fragment;
  return out;
}

}  // namespace qor::main_window
