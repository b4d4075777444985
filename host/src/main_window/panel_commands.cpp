/*
 * Registers the browser bar's commands and implements them: three run on the UI thread and read or
 * drive the "panel" and "app" webviews through the windowing layer, and two are coroutines that
 * call vovi. A panel action is first checked by panel_action_request against the kActions table,
 * and only a request that passes reaches vovi. On success follow_up may pick a service path, which
 * post_open loads in the main window from the runtime side. Every failure comes back as a fail
 * outcome with readable text.
 */
#include "main_window/panel_commands.hpp"

#include <optional>
#include <string>

#include "base/task_id.hpp"
#include "main_window/main_window.hpp"
#include "main_window/web_address.hpp"
#include "sidecar/vovi.hpp"

namespace qor::main_window {
namespace {

using sidecar::call_vovi;
using commands::Context;
using commands::on_runtime;
using commands::on_ui;
using commands::optional;
using commands::Outcome;
using commands::required;
using commands::text_arg;
using nlohmann::json;

constexpr std::string_view kNotOpen = "qor's browser is not open";

Outcome panel_nav(Context& ctx, const json& args) {
  auto& mw = ctx.main_window;
  auto& w = mw.windowing();
  // Without a panel webview there is nothing to drive, so the caller gets kNotOpen instead of a
  // windowing error.
  if (!w.has_webview(kPanel)) return fail(std::string(kNotOpen));
  const auto action = text_arg(args, "action").value_or("");
  const char* script = nullptr;
  if (action == "go") {
    // The typed text goes through normalise_address together with the search origin; when there is
    // no result, the text is refused before the panel navigates.
    const auto url = normalise_address(text_arg(args, "url").value_or(""), mw.deps().search_origin);
    if (!url) return fail("That is not a web address");
    if (auto s = w.navigate(kPanel, *url); !s) return fail(s.error());
    return json(nullptr);
  }
  // back, forward and reload are run as page script in the panel, while close is left to the main
  // window's close_panel.
  if (action == "back") script = "history.back()";
  else if (action == "forward") script = "history.forward()";
  else if (action == "reload") script = "location.reload()";
  else if (action == "close") {
    mw.close_panel();
    return json(nullptr);
  } else {
    return fail("unknown action");
  }
  // script is set here, because every other branch has already returned.
  if (auto s = w.evaluate(kPanel, script); !s) return fail(s.error());
  return json(nullptr);
}

Outcome panel_url(Context& ctx, const json&) {
  auto& w = ctx.main_window.windowing();
  if (!w.has_webview(kPanel)) return fail(std::string(kNotOpen));
  // The open flag and the address are read separately; an unknown address becomes an empty string.
  return json{{"open", ctx.main_window.is_panel_open()}, {"url", w.current_url(kPanel).value_or("")}};
}

Outcome app_project(Context& ctx, const json&) {
  auto& w = ctx.main_window.windowing();
  std::optional<std::string> project;
  if (w.has_webview(kApp)) {
    // project_of yields only the id after "/projects/", so any other page, or a missing app
    // webview, gives a null projectId.
    if (auto here = w.current_url(kApp)) project = project_of(*here);
  }
  return json{{"projectId", project ? json(*project) : json(nullptr)}};
}

struct PanelAction {
  std::string_view action;
  std::string_view method;
  // Empty: no project needed; else the failure text when it is missing.
  std::string_view needs_project;
};

// Each action maps to one vovi method; only material and trip send the projectId, and they fail
// with the listed text when none was given.
constexpr PanelAction kActions[] = {
    {"ask", "browser.ask", ""},
    {"save", "browser.save", ""},
    {"apply", "browser.apply", ""},
    {"material", "browser.material", "no workspace on screen"},
    {"trip", "browser.trip", "no trip on screen"},
    {"signin_done", "browser.signin.done", ""},
};

// Where the main window goes after vovi has acted on the panel's page.
std::optional<std::string> follow_up(const std::string& action, const std::optional<std::string>& project,
                                     const json& result) {
  // "ask" always opens the ask page, with the project in the query when one was given
  // (panel_action_request has already checked it). Otherwise only "apply" leads anywhere: a result
  // of {"taskId":T,"projectId":P} with two valid ids gives "/projects/P/tasks/T", and any other
  // shape opens nothing.
  if (action == "ask") return project ? "/ask-about-page?project=" + *project : "/ask-about-page";
  if (action != "apply" || !result.is_object()) return std::nullopt;
  const auto task = result.find("taskId");
  const auto proj = result.find("projectId");
  if (task == result.end() || proj == result.end() || !task->is_string() || !proj->is_string()) return std::nullopt;
  const auto& t = task->get_ref<const std::string&>();
  const auto& p = proj->get_ref<const std::string&>();
  // Both values are checked with is_task_id before they are spliced into the path.
  if (!is_task_id(t) || !is_task_id(p)) return std::nullopt;
  return "/projects/" + p + "/tasks/" + t;
}

struct VoviRequest {
  std::string method;
  json params;
};

// The checks of a panel action, in order, before anything reaches vovi.
Result<VoviRequest> panel_action_request(const std::string& action, const std::optional<std::string>& project) {
  // A projectId is checked even for actions that do not send it, so a malformed one fails every
  // action.
  if (project && !is_task_id(*project)) return fail(std::string(task_id_failure));
  const PanelAction* row = nullptr;
  for (const auto& a : kActions) {
    // No break, so the last match wins; with distinct action names, at most one row matches.
    if (a.action == action) row = &a;
  }
  if (row == nullptr) return fail("unknown action");
  json params = json::object();
  if (!row->needs_project.empty()) {
    if (!project) return fail(std::string(row->needs_project));
    params["projectId"] = *project;
  }
  return VoviRequest{std::string(row->method), std::move(params)};
}

asio::awaitable<Outcome> panel_action(Context& ctx, json args) {
  const auto project = text_arg(args, "projectId");
  const auto action = text_arg(args, "action").value_or("");
  Result<VoviRequest> request = panel_action_request(action, project);
  // A failed check leaves outcome as the failure, and the steps below then skip both the vovi call
  // and the follow-up.
  Outcome outcome = request.ok() ? Outcome(json(nullptr)) : Outcome(fail(request.error()));
  std::string method = request.ok() ? request->method : std::string();
  json params = request.ok() ? request->params : json::object();
  if (request.ok()) outcome = co_await call_vovi(ctx.vovi, std::move(method), std::move(params));
  if (request.ok() && outcome.ok()) {
    // This coroutine is not on the UI thread, so the new page goes through post_open. It is opened
    // only after vovi succeeded.
    if (auto path = follow_up(action, project, outcome.value())) ctx.main_window.post_open(std::move(*path));
  }
  co_return outcome;
}

asio::awaitable<Outcome> panel_workspace(Context& ctx, json args) {
  const auto project = text_arg(args, "projectId").value_or("");
  // The outcome starts as the id failure, and vovi is asked only when projectId passes is_task_id.
  Outcome outcome = fail(std::string(task_id_failure));
  json params = json::object();
  params["projectId"] = project;
  std::string method = "workspace.get";
  if (is_task_id(project)) outcome = co_await call_vovi(ctx.vovi, std::move(method), std::move(params));
  co_return outcome;
}

}  // namespace

void register_panel_commands(commands::Table& table) {
  // The three commands that touch webviews go through on_ui, and the two that await vovi go
  // through on_runtime; the lists name each command's required and optional arguments.
  table.add("qor_panel_nav", on_ui({required("action"), optional("url")}, panel_nav));
  table.add("qor_panel_url", on_ui({}, panel_url));
  table.add("qor_app_project", on_ui({}, app_project));
  table.add("qor_panel_action", on_runtime({required("action"), optional("projectId")}, panel_action));
  table.add("qor_panel_workspace", on_runtime({required("projectId")}, panel_workspace));
}

}  // namespace qor::main_window
