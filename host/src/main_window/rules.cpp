/*
 * The main window's decisions as plain functions: which service origin to use, how the client area
 * is split, how the app webview treats navigations, new windows and committed addresses, which
 * mailto fields reach the system, and what the page is handed. Most of them parse with
 * parse_address and compare with same_origin. canonical_origin serves both as the last test of an
 * accepted origin and as the origin the autopair script checks against. The only kept state is the
 * injected script, built once.
 */
#include "main_window/rules.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "base/origin_form.hpp"
#include "base/task_id.hpp"
#include "base/utf8.hpp"
#include "main_window/web_address.hpp"

namespace qor::main_window {

bool is_accepted_origin(std::string_view origin) {
  // The page addresses built on it must parse too.
  const bool plain = std::none_of(origin.begin(), origin.end(), [](char c) {
    // A space, a control character or DEL anywhere refuses the origin, whatever the form check
    // says.
    return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f;
  });
  return has_service_origin_form(origin) && plain && !canonical_origin(origin).empty();
}

std::string resolve_service_origin(const std::optional<std::string>& env_origin,
                                   const std::optional<std::string>& last_state, std::string_view fallback) {
  std::optional<std::string> found;
  const char* from = "";
  if (env_origin) {
    // Any Unicode white space, not only ASCII: a no-break space pasted
    // around the value is not part of an origin.
    std::string_view v = utf8::trim_white_space(*env_origin);
    while (!v.empty() && v.back() == '/') v.remove_suffix(1);
    if (!v.empty()) {
      found = std::string(v);
      from = "QOR_ORIGIN";
    }
  }
  if (!found && last_state) {
    // With exceptions off, malformed JSON parses to a discarded value, which is not an object, so
    // the state document is simply ignored.
    const auto doc = nlohmann::json::parse(*last_state, nullptr, false);
    if (doc.is_object()) {
      const auto it = doc.find("qorOrigin");
      if (it != doc.end() && it->is_string()) {
        found = it->get<std::string>();
        from = "vovi's qorOrigin";
      }
    }
  }
  // A source that is found but refused does not fall through to the next one: a bad QOR_ORIGIN
  // gives the fallback even when the state document holds a good origin. The qorOrigin value is
  // not trimmed.
  if (!found) return std::string(fallback);
  if (!is_accepted_origin(*found)) {
    // Quoted for the log with anything that is not UTF-8 replaced, never thrown on.
    const std::string quoted = nlohmann::json(*found).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    log::warn(std::string("using the built-in service origin: ") + from + " " + quoted +
              " is neither https nor http on localhost or 127.0.0.1 with a port");
    return std::string(fallback);
  }
  return *found;
}

std::string address_for(std::string_view origin, std::string_view path) {
  std::string out(origin);
  if (path.empty() || path.front() != '/') out += '/';
  out += path;
  return out;
}

Layout compute_layout(double w, double h, bool panel_open) {
  Layout l;
  // The service keeps 44 % of the width; the factor is written as the
  // product 1 - 0.56 comes to in double precision.
  const double d = panel_open ? std::round(w * 0.43999999999999995) : w;
  l.app = {0, 0, static_cast<int>(d), static_cast<int>(h)};
  l.panel_shown = panel_open;
  if (panel_open) {
    // The max with 1 keeps sizes positive in a very narrow window, or one shorter than the bar.
    // When the panel is closed, panelbar and panel keep their default {0,0,1,1}.
    const int side = static_cast<int>(std::max(w - d, 1.0));
    l.panelbar = {static_cast<int>(d), 0, side, kBarHeight};
    l.panel = {static_cast<int>(d), kBarHeight, side, static_cast<int>(std::max(h - kBarHeight, 1.0))};
  }
  return l;
}

namespace {

bool is_browser_toggle(const WebAddress& a) {
  std::string_view p = a.path;
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  // Trailing slashes are ignored, so "/desktop/browser/" toggles as well.
  return p == kBrowserTogglePath;
}

}  // namespace

std::string canonical_origin(std::string_view origin) {
  const auto a = parse_address(origin);
  if (!a || a->host.empty()) return {};
  const bool v6 = a->host.find(':') != std::string::npos;
  std::string out = a->scheme + "://" + (v6 ? "[" + a->host + "]" : a->host);
  if (a->port >= 0 && a->port != default_port(a->scheme)) out += ":" + std::to_string(a->port);
  return out;
}

Navigation classify_navigation(std::string_view origin, std::string_view target) {
  const auto a = parse_address(target);
  if (!a) return Navigation::refuse;
  // The same-origin test comes first, so the service's own pages never go to the panel. After it:
  // blob, data and about stay in app; other http(s) addresses go to the panel; only the location
  // privacy settings link and mailto go to the system; everything else is refused.
  if (same_origin(origin, target)) return is_browser_toggle(*a) ? Navigation::toggle_panel : Navigation::allow;
  if (a->scheme == "blob" || a->scheme == "data" || a->scheme == "about") return Navigation::allow;
  if (a->scheme == "http" || a->scheme == "https") return Navigation::open_in_panel;
  if (target == "ms-settings:privacy-location" || a->scheme == "mailto") return Navigation::hand_to_system;
  return Navigation::refuse;
}

Navigation classify_committed(std::string_view origin, std::string_view address) {
  const auto a = parse_address(address);
  if (a && a->scheme == "blob") {
    return same_origin(origin, address.substr(address.find(':') + 1)) ? Navigation::allow : Navigation::refuse;
  }
  return classify_navigation(origin, address);
}

NewWindow classify_new_window(std::string_view origin, std::string_view target) {
  // A same-origin new window loads in app instead; addresses that are not http(s) get nothing.
  if (same_origin(origin, target)) return NewWindow::load_in_app;
  const auto a = parse_address(target);
  if (a && (a->scheme == "http" || a->scheme == "https")) return NewWindow::open_in_panel;
  return NewWindow::nothing;
}

namespace {

// Percent escapes decoded: what a mail program reads.
std::string decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Only a complete "%XY" is decoded, so "%4" or "%zz" pass through as they are. Decoding is a
    // single pass: "%2541" gives "%41".
    if (c == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      c = static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    }
    out += c;
  }
  return out;
}

// How a mail program may read a field's name.
std::string decoded_lower(std::string_view text) {
  std::string out = decoded(text);
  // Lowercasing after decoding makes "SUBJECT" and "Subject" both read as "subject".
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A value as one field's value and nothing more: every character but the
// plain ones and those of addresses is escaped, so no ?, & or = it holds can
// start a field of its own in the mail program.
std::string encoded_value(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // For example, "a b?c" becomes "a%20b%3Fc".
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '@' || c == ',') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string mail_link_for_system(std::string_view target) {
  // For a target without ':', find gives npos and npos + 1 wraps to 0, so the whole text is read
  // as the rest.
  std::string_view rest = target.substr(std::min(target.find(':') + 1, target.size()));
  // The fragment is dropped before the query is split.
  rest = rest.substr(0, rest.find('#'));
  const std::size_t q = rest.find('?');
  std::string_view to = rest.substr(0, q);
  // Recipients that decode to a field list of their own are dropped whole.
  const std::string to_read = decoded_lower(to);
  // For example, "a%3Fattach=x" decodes to "a?attach=x", so the recipient is dropped and only
  // "mailto:" plus the kept fields remain.
  if (to_read.find_first_of("?&") != std::string::npos) to = {};
  std::string out = "mailto:" + encoded_value(decoded(to));
  if (q == std::string_view::npos) return out;
  std::string_view fields = rest.substr(q + 1);
  char sep = '?';
  while (!fields.empty()) {
    const std::size_t end = std::min(fields.find('&'), fields.size());
    const std::string_view field = fields.substr(0, end);
    // The min keeps remove_prefix within bounds on the last field, which has no '&' after it.
    fields.remove_prefix(std::min(end + 1, fields.size()));
    const std::size_t eq = field.find('=');
    // Fields without '=', and names other than the five, are skipped. Repeated fields are kept in
    // order and their names are written lowercased. For example, "mailto:a@b?Subject=Hi&attach=f"
    // gives "mailto:a@b?subject=Hi".
    if (eq == std::string_view::npos) continue;
    const std::string name = decoded_lower(field.substr(0, eq));
    if (name != "to" && name != "cc" && name != "bcc" && name != "subject" && name != "body") continue;
    out += sep;
    out += name;
    out += '=';
    out += encoded_value(decoded(field.substr(eq + 1)));
    sep = '&';
  }
  return out;
}

std::string sanitise_user_code(std::string_view code) {
  std::string out;
  for (char c : code) {
    // The cap counts kept characters only, and other characters are dropped rather than replaced;
    // for example, "ab cd-12" gives "abcd-12".
    if (out.size() == 16) break;
    if (c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) out += c;
  }
  return out;
}

std::string autopair_script(std::string_view kept, std::string_view origin) {
  const std::string k(kept);
  // The origin is JSON-quoted, but kept is placed between single quotes as it is, so it must hold
  // no quote or backslash; sanitise_user_code's output holds neither. The page gets the code both
  // as window.__qorAutoPair and as a qor:autopair event.
  return "if(location.origin===" + nlohmann::json(canonical_origin(origin)).dump() + "){window.__qorAutoPair='" + k +
         "';window.dispatchEvent(new CustomEvent('qor:autopair',{detail:'" + k + "'}));}";
}

std::optional<std::string> project_of(std::string_view address) {
  const auto a = parse_address(address);
  if (!a) return std::nullopt;
  constexpr std::string_view prefix = "/projects/";
  // rfind at position 0 is a starts-with test. "/projects/" alone leaves an empty rest, which
  // is_task_id decides on.
  if (a->path.rfind(prefix, 0) != 0) return std::nullopt;
  std::string rest = a->path.substr(prefix.size());
  rest = rest.substr(0, rest.find('/'));
  if (!is_task_id(rest)) return std::nullopt;
  return rest;
}

const std::string& injected_page_script() {
  // The script is built once, on the first call. It marks the document with data-shell="desktop".
  // A left click on a same-origin /api/files/ link without a download attribute goes to
  // /files/view, and a link to another http(s) origin becomes a top-level location.assign that the
  // app's navigation handler sees. window.open is wrapped the same way for both kinds of address
  // and calls the original for all others.
  static const std::string script = [] {
    const char* lines[] = {
        "(function(){",
        "var s=function(){if(document.documentElement)document.documentElement.setAttribute('data-shell','desktop')};"
        "s();document.addEventListener('readystatechange',s);document.addEventListener('DOMContentLoaded',s);",
        "var here=location.origin;",
        "function ext(u){try{var x=new URL(u,location.href);return (x.protocol==='http:'||x.protocol==='https:')"
        "&&x.origin!==here?x.href:null}catch(e){return null}}",
        "function file(u){try{var x=new URL(u,location.href);return x.origin===here&&x.pathname.indexOf('/api/files/')"
        "===0?x.pathname:null}catch(e){return null}}",
        "function view(p){location.assign('/files/view?src='+encodeURIComponent(p))}",
        "document.addEventListener('click',function(e){",
        "if(e.defaultPrevented||e.button!==0)return;",
        "var a=e.target&&e.target.closest?e.target.closest('a[href]'):null;if(!a)return;",
        "var h=a.getAttribute('href');",
        "var f=file(h);if(f&&!a.hasAttribute('download')){e.preventDefault();view(f);return}",
        "var u=ext(h);if(u){e.preventDefault();location.assign(u)}",
        "},true);",
        "var o=window.open;window.open=function(u){var x=u&&ext(String(u));if(x){location.assign(x);return null}"
        "var y=u&&file(String(u));if(y){view(y);return null}return o.apply(window,arguments)};",
        "})();",
    };
    std::string s;
    for (const char* line : lines) {
      // Newlines go only between lines, so the script ends without one.
      if (!s.empty()) s += '\n';
      s += line;
    }
    return s;
  }();
  return script;
}

// Only "main" and "sheet" hide; a window with any other label closes.
bool hides_on_close(std::string_view label) { return label == "main" || label == "sheet"; }

}  // namespace qor::main_window
