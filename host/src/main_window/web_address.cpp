#include "main_window/web_address.hpp"

#include <glib.h>

#include <memory>

#include "base/utf8.hpp"

namespace qor::main_window {
namespace {

std::string lower(const char* s) {
  std::string out = s == nullptr ? "" : s;
  for (auto& c : out) c = static_cast<char>(g_ascii_tolower(c));
  return out;
}

struct UriFree {
  void operator()(GUri* u) const { g_uri_unref(u); }
};
using UriPtr = std::unique_ptr<GUri, UriFree>;

UriPtr parse_uri(std::string_view text) {
  const std::string s(text);
  return UriPtr(g_uri_parse(s.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED),
                            nullptr));
}

// The address written out, with the root path an http(s) address without a
// path points at; none when its parts make no address (a host such as "&;.").
std::optional<std::string> written(GUri* u) {
  const char* path = g_uri_get_path(u);
  gchar* s = g_uri_join(G_URI_FLAGS_ENCODED, g_uri_get_scheme(u), g_uri_get_userinfo(u), g_uri_get_host(u),
                        g_uri_get_port(u), (path == nullptr || *path == '\0') ? "/" : path, g_uri_get_query(u),
                        g_uri_get_fragment(u));
  if (s == nullptr) return std::nullopt;
  std::string out = s;
  g_free(s);
  return out;
}

// A host an http(s) address can carry: not empty, and none of the code
// points a web address forbids in a domain (an IPv6 literal aside).
bool is_web_host(const char* host) {
  if (host == nullptr || *host == '\0') return false;
  const std::string_view h(host);
  if (h.find(':') != std::string_view::npos) {
    return h.find_first_not_of("0123456789abcdefABCDEF:.") == std::string_view::npos;
  }
  for (unsigned char c : h) {
    if (c <= 0x20 || c == 0x7f || std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// The text as an absolute address: none when it does not parse, or when it
// names the http(s) scheme without a host such an address must have.
UriPtr parse_absolute(std::string_view text) {
  auto u = parse_uri(text);
  if (!u) return u;
  const auto scheme = lower(g_uri_get_scheme(u.get()));
  if ((scheme == "http" || scheme == "https") && !is_web_host(g_uri_get_host(u.get()))) return nullptr;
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
  a.scheme = lower(g_uri_get_scheme(u.get()));
  a.host = lower(g_uri_get_host(u.get()));
  a.port = g_uri_get_port(u.get());
  const char* path = g_uri_get_path(u.get());
  a.path = path == nullptr ? "" : path;
  const char* query = g_uri_get_query(u.get());
  a.query = query == nullptr ? "" : query;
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
    if (g_ascii_isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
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
  if (t.empty() || t.size() > 2000) return std::nullopt;
  if (auto u = parse_absolute(t)) {
    const auto scheme = lower(g_uri_get_scheme(u.get()));
    if (scheme != "http" && scheme != "https") return std::nullopt;
    return written(u.get());
  }
  if (t.find(' ') == std::string_view::npos && t.find('.') != std::string_view::npos) {
    auto u = parse_absolute("https://" + std::string(t));
    if (!u) return std::nullopt;
    return written(u.get());
  }
  return std::string(search_origin) + "/search?q=" + form_encode(t);
}

}  // namespace qor::main_window
