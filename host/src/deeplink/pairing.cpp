/*
 * Recognises the pairing link and provides the page commands that open service pages in the main
 * window. is_pairing_link tests a command-line argument, and forward_pairing_link hands the link
 * to vovi with a fixed number of retries. qor_pairing_open asks vovi for its state, requires the
 * pairing verification address to lie on the service origin and opens its path part; qor_open_qor
 * opens only paths from a fixed list.
 */
#include "deeplink/pairing.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "base/log.hpp"
#include "base/origin_form.hpp"
#include "base/utf8.hpp"
#include "main_window/main_window.hpp"
#include "sidecar/vovi.hpp"

namespace qor::deeplink {
namespace {

using commands::Context;
using commands::Outcome;
using nlohmann::json;

constexpr std::string_view kServicePages[] = {"/devices", "/devices/pair", "/profile"};

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    // Only ASCII letters are folded.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(text[i]) != lower(prefix[i])) return false;
  }
  return true;
}

asio::awaitable<Outcome> pairing_open(Context& ctx, json) {
  // A failure of the state call is returned unchanged.
  Outcome outcome = co_await sidecar::call_vovi(ctx.vovi, "state.get", json::object());
  if (outcome.ok()) {
    const json& doc = outcome.value();
    std::string origin;
    std::optional<std::string> address;
    if (doc.is_object()) {
      if (auto o = doc.find("qorOrigin"); o != doc.end() && o->is_string()) origin = o->get<std::string>();
      const auto at = json::json_pointer("/pairing/verificationUrl");
      if (doc.contains(at) && doc.at(at).is_string()) address = doc.at(at).get<std::string>();
    }
    // A missing or non-string verification URL means no pairing is running; an empty origin is
    // refused by verification_page.
    if (!address) {
      outcome = fail("no pairing in progress");
    } else if (auto page = verification_page(origin, *address); !page) {
      outcome = fail(page.error());
    } else {
      ctx.main_window.post_open(std::move(page).value());
      outcome = json(nullptr);
    }
  }
  co_return outcome;
}

Outcome open_qor(Context& ctx, const json& args) {
  const auto path = commands::text_arg(args, "path").value_or("");
  // Only exact matches open: "/devices/" or "/devices?x" are refused.
  for (auto page : kServicePages) {
    if (path == page) {
      ctx.main_window.post_open(path);
      return json(nullptr);
    }
  }
  return fail("path not allowed");
}

// The same check run as a runtime task, as the command is registered.
asio::awaitable<Outcome> open_qor_task(Context& ctx, json args) { co_return open_qor(ctx, args); }

asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  // as_tuple turns a failed or cancelled wait into a returned error instead of an exception, so
  // the pause just ends.
  co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
}

}  // namespace

bool is_pairing_link(std::string_view arg) {
  // White space, then any number of double quotes at either end, come off before matching.
  std::string_view s = utf8::trim_white_space(arg);
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  constexpr std::string_view kLink = "qor://pair";
  if (!starts_with_ignoring_case(s, kLink)) return false;
  if (s.size() == kLink.size()) return true;
  const char next = s[kLink.size()];
  return next == '/' || next == '?' || next == '#';
}

Result<std::string> verification_page(std::string_view origin, std::string_view address) {
  // The address must start with the origin and continue with nothing, "/" or "?", so the origin
  // followed by ".x" is refused.
  const bool on_origin = has_service_origin_form(origin) && address.starts_with(origin) &&
                         (address.size() == origin.size() || address[origin.size()] == '/' ||
                          address[origin.size()] == '?');
  if (!on_origin) return fail("verification URL is not on the qor origin");
  std::string_view bare = origin;
  while (!bare.empty() && bare.back() == '/') bare.remove_suffix(1);
  std::string page(address.substr(bare.size()));
  if (page.empty()) page = "/";
  return page;
}

void register_link_commands(commands::Table& t) {
  t.add("qor_pairing_open", commands::on_runtime({}, pairing_open));
  t.add("qor_open_qor", commands::on_runtime({commands::required("path")}, open_qor_task));
}

asio::awaitable<void> forward_pairing_link(sidecar::Vovi& vovi, LinkRetry retry) {
  // Each failed call is followed by retry.pause, the last one too, before the warning; nothing
  // reports failure to the caller.
  for (int attempt = 1; attempt <= retry.attempts; ++attempt) {
    json params{{"url", "qor://pair"}};
    sidecar::Answer answer = co_await vovi.call("deeplink", std::move(params));
    if (answer.ok()) co_return;
    co_await pause(retry.pause);
  }
  log::warn("vovi did not take the pairing link");
}

}  // namespace qor::deeplink
