/*
 * Registers the page commands that pass through to vovi. Each command except qor_state_get pairs a
 * vovi method with a params builder. forward calls vovi only when the builder succeeds; otherwise
 * it returns the builder's failure text, so bad arguments never reach vovi. qor_state_get instead
 * falls back to the last state vovi published.
 */
#include "lib/vovi_commands.hpp"

#include "base/path_text.hpp"
#include "base/task_id.hpp"
#include "sidecar/vovi.hpp"

namespace qor::commands {
namespace {

using nlohmann::json;
using sidecar::call_vovi;

asio::awaitable<Outcome> state_get(Context& ctx, json) {
  Outcome outcome = co_await call_vovi(ctx.vovi, "state.get", json::object());
  // While vovi is down the pages still get the last state it published.
  if (!outcome.ok()) {
    // If no state was ever published, or the stored text does not parse, vovi's call failure is
    // returned as it is.
    if (auto last = ctx.vovi.last_state()) {
      auto doc = json::parse(*last, nullptr, false);
      if (!doc.is_discarded()) outcome = std::move(doc);
    }
  }
  co_return outcome;
}

// Calls vovi with the params a check built, or gives the check's failure.
asio::awaitable<Outcome> forward(Context& ctx, std::string method, Result<json> params) {
  Outcome outcome = fail(params.ok() ? std::string() : params.error());
  if (params.ok()) outcome = co_await call_vovi(ctx.vovi, std::move(method), std::move(params).value());
  co_return outcome;
}

// A command whose params are built (and checked) from its arguments.
Command forwarding(std::vector<Arg> args, std::string method, Result<json> (*params_of)(const json& args)) {
  // method and params_of are captured by value, and the params are built again on every call of
  // the command.
  return on_runtime(std::move(args), [method = std::move(method), params_of](Context& ctx, json args) {
    return forward(ctx, method, params_of(args));
  });
}

Result<json> no_params(const json&) { return json::object(); }

Result<json> task_params(const json& args) {
  const auto task = text_arg(args, "taskId").value_or("");
  if (!is_task_id(task)) return fail(std::string(task_id_failure));
  return json{{"taskId", task}};
}

Result<json> takeover_params(const json& args) {
  auto params = task_params(args);
  // confirmationId is added only after the task id has passed, so a bad task id fails first.
  if (params.ok()) params.value()["confirmationId"] = text_arg(args, "confirmationId").value_or("");
  return params;
}

Result<json> answer_params(const json& args) {
  const auto status = text_arg(args, "status").value_or("");
  // Anything but exactly "approved" or "denied" fails, including "Approved".
  if (status != "approved" && status != "denied") return fail("status must be approved or denied");
  json params{{"confirmationId", text_arg(args, "confirmationId").value_or("")}, {"status", status}};
  // An answer of null counts as none; "" is an answer.
  if (auto answer = text_arg(args, "answer")) params["answer"] = *answer;
  return params;
}

Result<json> settings_params(const json& args) {
  const auto roots = args.find("roots");
  const auto done = args.find("wizardDone");
  // A key set to null counts as absent. For example, {"roots":null,"wizardDone":true} sends only
  // wizardDone.
  const bool has_roots = roots != args.end() && !roots->is_null();
  const bool has_done = done != args.end() && !done->is_null();
  if (!has_roots && !has_done) return fail("settings_set needs roots or wizardDone");
  json params = json::object();
  if (has_roots) {
    // More than kMaxRoots (32) entries fail before any entry is checked. An empty array passes and
    // is sent as [].
    if (roots->size() > kMaxRoots) return fail("too many folders");
    for (const auto& root : *roots) {
      // One bad entry fails the whole call, and nothing partial is sent.
      if (!root.is_string() || !is_folder_root(root.get_ref<const std::string&>())) return fail("not a folder root");
    }
    params["roots"] = *roots;
  }
  // wizardDone is copied as given, with no type check here.
  if (has_done) params["wizardDone"] = *done;
  return params;
}

}  // namespace

// Checks the text only. "/a/../b" is refused, while "a..b" or a relative path such as "docs"
// passes.
bool is_folder_root(std::string_view root) {
  return !root.empty() && root.size() <= 1024 && root.find('\0') == std::string_view::npos &&
         !has_parent_segment(root);
}

void register_vovi_commands(Table& t) {
  t.add("qor_state_get", on_runtime({}, state_get));
  t.add("qor_pairing_start", forwarding({}, "pairing.start", no_params));
  t.add("qor_pairing_cancel", forwarding({}, "pairing.cancel", no_params));
  t.add("qor_confirmation_answer",
        forwarding({required("confirmationId"), required("status"), optional("answer")}, "confirmation.answer",
                   answer_params));
  t.add("qor_takeover_continue",
        forwarding({required("taskId"), required("confirmationId")}, "takeover.continue", takeover_params));
  t.add("qor_task_stop", forwarding({required("taskId")}, "task.stop", task_params));
  t.add("qor_task_pause", forwarding({required("taskId")}, "task.pause", task_params));
  t.add("qor_task_resume", forwarding({required("taskId")}, "task.resume", task_params));
  t.add("qor_settings_set",
        forwarding({optional("roots", ArgType::string_array), optional("wizardDone", ArgType::boolean)}, "settings.set",
                   settings_params));
}

}  // namespace qor::commands
