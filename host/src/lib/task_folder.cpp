/*
 * Registers qor_open_task_folder. The command asks vovi where a task's folder is, checks that
 * answer against the folder the host builds itself, and opens the checked folder through the
 * context's open_folder.
 */
#include "lib/task_folder.hpp"

#include "base/task_id.hpp"
#include "os/known_folders.hpp"
#include "sidecar/vovi.hpp"

namespace qor::commands {
namespace {

using nlohmann::json;
using sidecar::call_vovi;

asio::awaitable<Outcome> open_task_folder(Context& ctx, json args) {
  const auto task = text_arg(args, "taskId").value_or("");
  // The outcome starts as the task-id failure, so a malformed id never reaches vovi. Each later
  // step runs only if the step before it succeeded.
  Outcome outcome = fail(std::string(task_id_failure));
  if (is_task_id(task)) {
    json params{{"taskId", task}};
    outcome = co_await call_vovi(ctx.vovi, "taskFolder.path", std::move(params));
  }
  if (outcome.ok()) {
    // Opens the folder the host built, never the text vovi returned.
    auto folder = checked_task_folder(outcome.value(), task, os::home_folder());
    Status opened = folder.ok() ? ctx.open_folder(folder.value()) : Status(fail(folder.error()));
    // Success is a JSON null.
    outcome = opened.ok() ? Outcome(json(nullptr)) : Outcome(fail(opened.error()));
  }
  co_return outcome;
}

}  // namespace

void register_task_folder_command(Table& t) {
  t.add("qor_open_task_folder", on_runtime({required("taskId")}, open_task_folder));
}

}  // namespace qor::commands
