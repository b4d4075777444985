// The soak: a week of a busy device compressed, one changed document a step.

#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "service.hpp"

namespace vovi {
namespace {

// Tasks shown at once, and how long an ended one stays in the list (steps).
constexpr std::size_t kSoakTasks = 6;
constexpr long kEndedTaskStays = 30;
// A confirmation is raised every this many steps and answered elsewhere
// (the user's phone) this many steps later; the answered one stays a while.
constexpr long kRaiseEvery = 100;
constexpr long kAnsweredAfter = 30;
constexpr long kResolvedStays = 20;
// Every this many steps the next rows carry large detail: while they are
// among the newest 50, documents come near the frame limit (1 MiB).
constexpr long kLargeEvery = 300;
constexpr long kLargeRows = 12;
constexpr std::size_t kLargeDetail = 78'000;
// What a document's frame may hold; one over it is refused by the host.
constexpr std::size_t kFrameLimit = 1'048'576;

const char* const kLines[] = {"Looking through your Documents folder", "Reading the statements it found",
                              "Checking the dates on each statement", "Putting the statements in order",
                              "Writing a short summary of what it found"};

std::string base64url_of(const std::string& text) {
  const auto n = text.size();
  std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), n,
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(std::strlen(out.c_str()));
  return out;
}

}  // namespace

void Service::soak_start(bool large) {
  soak_large_ = large;
  config_.demo_tasks = 0;
  wizard_done_ = true;
  approve(false);
  // The demo task's own steps would raise questions of their own.
  next_task_step_.reset();
  log("soak: a changed document every step, a request to the host now and then");
}

void Service::soak_step() {
  const long step = ++soak_steps_;
  // Tasks come: one more every ten steps while fewer than the shown number run.
  std::size_t live = 0;
  for (const auto& t : tasks_) live += t.state["status"] == "running" || t.state["status"] == "waiting_user";
  if (step % 10 == 0 && live < kSoakTasks && tasks_.size() < 20) {
    const std::string id = uuid();
    tasks_.push_back({{{"taskId", id},
                       {"kind", "find_files"},
                       {"title", "Find statements, round " + std::to_string(step / 10)},
                       {"status", "running"},
                       {"statusLine", kLines[0]},
                       {"currentStep", 1},
                       {"maxSteps", 5}},
                      true});
    add_activity("qor", "task.started", "Started finding statements", id);
  }
  // ... move on a step at a time, and go once they have been ended a while.
  if (step % 4 == 0 && !tasks_.empty()) {
    Task& t = tasks_[static_cast<std::size_t>(step / 4) % tasks_.size()];
    if (t.state["status"] == "running") {
      const int at = t.state["currentStep"].get<int>() + 1;
      const std::string id = t.state["taskId"];
      if (at > t.state["maxSteps"].get<int>()) {
        set_task_status_of(t, "completed", "Found your statements");
        soak_since_[id] = step;
        add_activity("qor", "task.completed", "Found your statements", id);
      } else {
        t.state["currentStep"] = at;
        t.state["statusLine"] = kLines[(at - 1) % 5];
        add_activity("qor", "skill.completed", kLines[(at - 1) % 5], id);
      }
    }
  }
  std::erase_if(tasks_, [&](const Task& t) {
    const auto it = soak_since_.find(t.state["taskId"].get<std::string>());
    const bool ended = t.state["status"] == "completed" || t.state["status"] == "cancelled";
    if (!ended || it == soak_since_.end() || step - it->second < kEndedTaskStays) return false;
    soak_since_.erase(it);
    return true;
  });

  // Confirmations: raised on a running task, answered on the phone a while
  // later, and gone once the answer has been shown.
  if (step % kRaiseEvery == 0 && pending_.size() < 20) {
    for (auto& t : tasks_) {
      if (t.state["status"] != "running") continue;
      const std::string confirmation = uuid(), task_id = t.state["taskId"];
      const std::int64_t now = now_ms();
      pending_.push_back({{{"confirmationId", confirmation},
                           {"taskId", task_id},
                           {"class", "confirm"},
                           {"kind", "file_upload"},
                           {"title", "Upload statement " + std::to_string(step) + "?"},
                           {"primaryLabel", "Upload"},
                           {"secondaryLabel", "Not now"},
                           {"intent", "qor will attach the statement to this task's folder."},
                           {"preview",
                            {{"kind", "file_upload"},
                             {"attachment",
                              {{"documentId", uuid()}, {"name", "statement.pdf"}, {"pages", 2}, {"bytes", 90210}, {"sha256", ""}}},
                             {"destination", "this task's folder"}}},
                           {"createdAt", now},
                           {"expiresAt", now + 600'000}},
                          "pending",
                          nullptr});
      t.state["status"] = "waiting_user";
      t.state["statusLine"] = "Waiting for you to confirm the upload";
      t.state["pendingConfirmationId"] = confirmation;
      t.executing = false;
      soak_since_[confirmation] = step;
      add_activity("qor", "confirmation.requested", "Asked to upload a statement", task_id);
      break;
    }
  }
  for (auto& p : pending_) {
    const std::string id = p.request["confirmationId"];
    const auto since = soak_since_.find(id);
    if (p.status != "pending" || since == soak_since_.end() || step - since->second < kAnsweredAfter) continue;
    // Every third is declined: its task ends.
    const bool approved = (step / kRaiseEvery) % 3 != 0;
    p.status = approved ? "approved" : "denied";
    p.resolved = {{"confirmationId", id}, {"status", p.status}, {"answeredVia", "web"}, {"answeredAt", now_ms()}};
    since->second = step;
    for (auto& t : tasks_) {
      if (t.state["taskId"] != p.request["taskId"]) continue;
      if (approved) set_task_status_of(t, "running", "Uploading the statement");
      else set_task_status_of(t, "cancelled", "Stopped: you declined the upload");
      if (!approved) soak_since_[t.state["taskId"].get<std::string>()] = step;
    }
    add_activity("you", approved ? "confirmation.approved" : "confirmation.denied",
                 approved ? "You allowed the upload" : "You declined the upload", p.request["taskId"].get<std::string>());
  }
  std::erase_if(pending_, [&](const Pending& p) {
    const auto it = soak_since_.find(p.request["confirmationId"].get<std::string>());
    if (p.status == "pending" || it == soak_since_.end() || step - it->second < kResolvedStays) return false;
    soak_since_.erase(it);
    return true;
  });

  // The activity grows to its cap and rotates: a row every step; now and
  // then a run of rows with large detail.
  if (soak_large_ && step % kLargeEvery == 0) soak_large_rows_left_ = kLargeRows;
  Json data = nullptr;
  if (soak_large_rows_left_ > 0) {
    --soak_large_rows_left_;
    data = {{"detail", std::string(kLargeDetail, static_cast<char>('a' + step % 26))}};
  }
  add_activity("system", "device.online", "This computer is online (" + std::to_string(step) + ")", std::nullopt,
               data);

  const std::string body = Json{{"jsonrpc", "2.0"}, {"method", "state.changed"}, {"params", document()}}.dump();
  if (body.size() > kFrameLimit) {
    log("soak: a document of " + std::to_string(body.size()) + " bytes is over the frame limit; not sent");
    return;
  }
  link_.write_body(body);
  ++soak_counts_.published;
  soak_counts_.largest = std::max<long>(soak_counts_.largest, static_cast<long>(body.size()));
}

void Service::soak_ask() {
  const long n = soak_asks_++;
  static const char* const methods[] = {"os.knownFolders", "identity.status", "secret.get", "identity.sign"};
  const std::string method = methods[n % 4];
  Json params = Json::object();
  if (method == "secret.get") params = {{"name", "refresh-token"}};
  if (method == "identity.sign") params = {{"dataB64", base64url_of("soak " + std::to_string(n))}};
  ++soak_counts_.asked;
  link_.request(method, params, [this](bool ok, const Json&) { ++(ok ? soak_counts_.answered : soak_counts_.failed); });
}

}  // namespace vovi
