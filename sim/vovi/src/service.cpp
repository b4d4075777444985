/*
 * Simulates the daemon's state: tick moves pairing from a shown code to waiting to approved on
 * timers, starts demo tasks and raises a confirmation for the running one. The host's requests
 * arrive through handle, which gets a result or an error from answer and responds over the link.
 * Each change is published as a whole state document that document builds fresh from the member
 * fields. At start and on pairing changes the service asks the host for secrets, known folders and
 * a device key, and updates its fields and republishes from the callbacks. Roots and the wizard
 * flag persist as JSON in the data directory.
 */
#include "service.hpp"

#include "base/task_id.hpp"

#include <sodium.h>
#include <unistd.h>

#include <fstream>

namespace vovi {
namespace {

// Twenty letters, matching the rng_() % 20 index in begin_pairing.
constexpr const char* kUserCodeAlphabet = "BCDFGHJKLMNPQRSTVWXZ";
// How long a reconnecting relay may last before document reports it as unreachable.
constexpr std::int64_t kUnreachableAfterMs = 60'000;

// High nibble first, then low nibble, so byte 0x3c gives "3c" and a 32-byte digest gives 64
// characters.
std::string hex(const unsigned char* bytes, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
  return out;
}

std::string sha256_hex(const std::string& text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return hex(digest, sizeof digest);
}

std::string base64url(const unsigned char* bytes, std::size_t n) {
  // ENCODED_LEN counts a terminating NUL, which the resize below trims away; 32 bytes encode to 43
  // characters without padding.
  std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, n, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// What this build can do on the device, as the service knows it.
Json advertised_skills() { return Json::array({"fs.find", "fs.stage", "task.workdir.create", "task.workdir.list"}); }

// The host's answer as words for the log: an error's message, or the JSON.
std::string said(const Json& r) { return r.is_string() ? r.get<std::string>() : r.dump(); }

}  // namespace

// Settings are loaded at construction, so the very first published document already carries the
// stored roots and wizard flag.
Service::Service(Link& link, Config config) : link_(link), config_(std::move(config)), rng_(std::random_device{}()) {
  load_settings();
}

void Service::log(const std::string& line) const { say(line); }

// Wall-clock milliseconds used for timestamps inside documents; scheduling uses Clock instead.
std::int64_t Service::now_ms() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Each byte is the low eight bits of one rng_ draw. The bits set on bytes 6 and 8 mark a version
// 4, RFC 4122 variant UUID, formatted 8-4-4-4-12.
std::string Service::uuid() {
  unsigned char b[16];
  for (auto& c : b) c = static_cast<unsigned char>(rng_());
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  const std::string h = hex(b, 16);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

// A missing file, unparsable content or a field of the wrong type leaves that part at its default;
// each field is checked on its own.
void Service::load_settings() {
  std::ifstream in(config_.data_dir / "vovi-settings.json");
  if (!in) return;
  const Json stored = Json::parse(in, nullptr, false);
  if (!stored.is_object()) return;
  if (stored.contains("roots") && stored["roots"].is_array()) roots_ = stored["roots"];
  if (stored.contains("wizardDone") && stored["wizardDone"].is_boolean()) wizard_done_ = stored["wizardDone"].get<bool>();
}

// Written to a .new file and renamed into place; directory and rename errors go into ec and are
// not reported.
void Service::save_settings() const {
  std::error_code ec;
  std::filesystem::create_directories(config_.data_dir, ec);
  const auto path = config_.data_dir / "vovi-settings.json";
  const auto temp = config_.data_dir / "vovi-settings.json.new";
  {
    std::ofstream out(temp, std::ios::trunc);
    // A wizard flag that was never set is stored as false, so after a reload it is set rather than
    // empty.
    out << Json{{"roots", roots_}, {"wizardDone", wizard_done_.value_or(false)}}.dump();
  }
  std::filesystem::rename(temp, path, ec);
}

Json Service::document() const {
  Json pairing = {{"stage", stage_}};
  // The code and its link appear only while pairing shows a code or waits for approval.
  if (stage_ == "code" || stage_ == "waiting") {
    pairing["userCode"] = user_code_;
    pairing["verificationUrl"] = config_.origin + "/devices/pair?code=" + user_code_;
    pairing["expiresAt"] = code_expires_;
  }
  Json relay = {{"state", relay_state_}};
  if (relay_state_ == "reconnecting") {
    relay["since"] = relay_since_;
    // Worked out at build time: with relay_since_ 60,000 ms or more in the past, a reconnecting
    // relay is published as unreachable without any member changing.
    if (now_ms() - relay_since_ >= kUnreachableAfterMs) relay["state"] = "unreachable";
  }
  Json tasks = Json::array();
  for (const auto& t : tasks_) {
    // paused is derived from the task's status rather than kept separately.
    tasks.push_back({{"task", t.state}, {"executing", t.executing}, {"paused", t.state["status"] == "paused"}});
  }
  Json pending = Json::array();
  for (const auto& p : pending_) {
    Json item = {{"request", p.request}, {"status", p.status}};
    // resolved appears only once the confirmation has been answered.
    if (!p.resolved.is_null()) item["resolved"] = p.resolved;
    pending.push_back(item);
  }
  Json activity = Json::array();
  // Newest first, at most 50.
  for (auto it = activity_.rbegin(); it != activity_.rend() && activity.size() < 50; ++it) activity.push_back(*it);

  Json doc = {
      {"pairing", pairing},
      {"relay", relay},
      {"paused", paused_},
      {"theme", "system"},
      {"qorOrigin", config_.origin},
      {"tasks", tasks},
      {"pending", pending},
      {"activity", activity},
      {"appVersion", config_.app_version},
      {"settings", {{"roots", roots_}, {"wizardDone", wizard_done_.value_or(false)}}},
      {"folders", folders_},
      {"sandbox", {{"available", false}, {"reason", "not_in_this_version"}}},
      {"skillsAdvertised", advertised_skills()},
      {"identity", identity_},
  };
  // The device appears only while one is known, from approval until remove_device.
  if (!device_.is_null()) doc["device"] = device_;
  return doc;
}

void Service::publish() { link_.notify("state.changed", document()); }

void Service::add_activity(const std::string& actor, const std::string& type, const std::string& summary,
                           const std::optional<std::string>& task_id, const Json& data) {
  // Rows form a hash chain: each carries the previous row's hash as prevHash, and its own hash
  // covers that value plus the row's JSON, so altering any row changes every later hash.
  Json row = {{"id", uuid()}, {"seq", ++seq_},          {"ts", now_ms()},
              {"actor", actor}, {"type", type},          {"summary", summary},
              {"prevHash", last_hash_}};
  if (task_id) row["taskId"] = *task_id;
  if (!device_.is_null()) row["deviceId"] = device_["id"];
  if (!data.is_null()) row["data"] = data;
  // Computed before the hash key is added, so the hashed JSON never includes the row's own hash.
  row["hash"] = sha256_hex(last_hash_ + row.dump());
  last_hash_ = row["hash"];
  activity_.push_back(std::move(row));
  // Adding the 51st row drops the oldest; the chain continues from last_hash_ regardless.
  if (activity_.size() > 50) activity_.erase(activity_.begin());
}

void Service::start() {
  // Publishing comes first, so the host holds a document before any answer to the questions below
  // arrives.
  publish();
  if (config_.ask_host) ask_host_facts();
}

void Service::ask_host_facts() {
  // A refresh token kept from an earlier run means this device is still paired.
  link_.request("secret.get", {{"name", "refresh-token"}}, [this](bool ok, const Json& r) {
    if (!ok) {
      log("the host could not read the refresh token: " + said(r));
      return;
    }
    // Only a string value counts; any other answer leaves the pairing as it is. approve(false)
    // restores the pairing without an activity row or a new token.
    if (r.is_object() && r.contains("value") && r["value"].is_string()) {
      log("refresh token found: this device is paired");
      approve(false);
      publish();
    }
  });
  link_.request("os.knownFolders", Json::object(), [this](bool ok, const Json& r) {
    if (!ok || !r.is_object()) {
      log("the host did not give its known folders: " + said(r));
      return;
    }
    // A path under home is shortened: with home "/home/a", "/home/a/Documents" becomes
    // "~/Documents". Existence is checked on the full path before shortening, and keys that are
    // missing or not strings are skipped.
    const std::string home = r.value("home", "");
    Json folders = Json::array();
    const std::pair<const char*, const char*> known[] = {
        {"documents", "Documents"}, {"desktop", "Desktop"}, {"downloads", "Downloads"}, {"oneDrive", "OneDrive"}};
    for (const auto& [member, label] : known) {
      if (!r.contains(member) || !r[member].is_string()) continue;
      std::string path = r[member];
      std::error_code ec;
      const bool exists = std::filesystem::is_directory(path, ec);
      if (!home.empty() && path.rfind(home + "/", 0) == 0) path = "~" + path.substr(home.size());
      // The member name doubles as the folder id, except that oneDrive becomes "onedrive".
      folders.push_back({{"id", std::string(member) == "oneDrive" ? "onedrive" : member},
                         {"label", label},
                         {"path", path},
                         {"exists", exists}});
    }
    folders_ = folders;
    log("known folders: " + std::to_string(folders_.size()));
    publish();
  });
  link_.request("identity.status", Json::object(), [this](bool ok, const Json& r) {
    if (!ok) {
      identity_ = {{"ok", false}, {"store", "keychain"}};
      log("the host could not report the device key: " + said(r));
      publish();
      return;
    }
    // Signs a hello containing the current time, so each signed text differs; the lambda is copied
    // into the create callback, so it outlives this callback.
    auto signed_hello = [this] {
      const std::string hello = "hello from vovi " + std::to_string(now_ms());
      link_.request("identity.sign",
                    {{"dataB64", base64url(reinterpret_cast<const unsigned char*>(hello.data()), hello.size())}},
                    [this](bool ok, const Json& s) {
                      log(ok ? "the host signed the hello" : "the host could not sign: " + said(s));
                    });
    };
    // A missing exists member counts as false, which leads to creating a key.
    if (r.value("exists", false)) {
      identity_ = {{"ok", true}, {"store", "keychain"}};
      log("device key found");
      signed_hello();
      publish();
      return;
    }
    link_.request("identity.create", Json::object(), [this, signed_hello](bool ok, const Json& c) {
      identity_ = {{"ok", ok}, {"store", "keychain"}};
      log(ok ? "device key created" : "the host could not create the device key: " + said(c));
      if (ok) signed_hello();
      publish();
    });
  });
}

// Nine characters, with position 4 a dash, so four letters, a dash and four letters. The code
// expires in 300,000 ms (five minutes), and next_stage_ makes tick move it to waiting one stage
// time later.
void Service::begin_pairing() {
  user_code_.clear();
  for (int i = 0; i < 9; ++i) user_code_.push_back(i == 4 ? '-' : kUserCodeAlphabet[rng_() % 20]);
  code_expires_ = now_ms() + 300'000;
  stage_ = "code";
  next_stage_ = Clock::now() + config_.stage_time;
  log("pairing: showing code " + user_code_);
}

// Each call makes a fresh device with a new uuid and cancels the pairing timer. With announce
// false, it stops before the activity row and before a new refresh token is sent to the host.
void Service::approve(bool announce) {
  stage_ = "approved";
  next_stage_.reset();
  device_ = {{"id", uuid()},
             {"kind", "desktop"},
             {"name", "This computer"},
             {"platform", "linux"},
             {"platformVersion", nullptr},
             {"appVersion", config_.app_version},
             {"status", "active"},
             {"online", true},
             {"lastSeenAt", now_ms()},
             {"lastIpCity", nullptr},
             {"skillsAdvertised", advertised_skills()},
             {"createdAt", now_ms()}};
  relay_state_ = "ready";
  // This stand-in starts its demo task only once the set-up wizard is done,
  // so that a first run meets the wizard before any task.
  if (wizard_done_.value_or(false) && tasks_.empty()) next_task_step_in_a_while();
  if (!announce) return;
  add_activity("you", "device.paired", "You paired this computer");
  // Thirty-two random bytes, sent as 43 base64url characters; the raw buffer is wiped once the
  // request has been written.
  unsigned char token[32];
  randombytes_buf(token, sizeof token);
  link_.request("secret.set", {{"name", "refresh-token"}, {"value", base64url(token, sizeof token)}},
                [this](bool ok, const Json& r) {
                  log(ok ? "refresh token kept in the host's keyring" : "the host could not keep the refresh token: " + said(r));
                });
  sodium_memzero(token, sizeof token);
  log("pairing: approved");
}

// The service forgets this device: the refresh token goes with it, and the
// device key is replaced so that the next pairing is a new device.
void Service::remove_device() {
  // Local state is cleared at once. On the host side the key reset must succeed before a new key
  // is created, and identity_ changes only when the create answer arrives.
  stage_ = "unpaired";
  device_ = nullptr;
  relay_state_ = "stopped";
  tasks_.clear();
  pending_.clear();
  next_task_step_.reset();
  link_.request("secret.delete", {{"name", "refresh-token"}}, [this](bool ok, const Json& r) {
    log(ok ? "refresh token removed from the host's keyring" : "the host could not remove the refresh token: " + said(r));
  });
  link_.request("identity.reset", Json::object(), [this](bool ok, const Json& r) {
    if (!ok) {
      log("the host could not reset the device key: " + said(r));
      return;
    }
    log("device key reset");
    link_.request("identity.create", Json::object(), [this](bool created, const Json& c) {
      identity_ = {{"ok", created}, {"store", "keychain"}};
      log(created ? "new device key created" : "the host could not create the device key: " + said(c));
      publish();
    });
  });
}

// The previous task, if any, is removed before the new one is added, so tasks_ never holds more
// than one entry.
void Service::start_demo_task() {
  Json task = {{"taskId", uuid()},
               {"kind", "find_files"},
               {"title", "Find last year's tax statements"},
               {"status", "running"},
               {"statusLine", "Looking through your Documents folder"},
               {"currentStep", 1},
               {"maxSteps", 6}};
  // Only the newest task is shown: an ended one makes way for the next.
  if (!tasks_.empty()) tasks_.pop_back();
  tasks_.push_back({task, true});
  // Counted against config_.demo_tasks, which tick and task_ended check before scheduling another
  // task.
  ++tasks_started_;
  add_activity("qor", "task.started", "Started finding last year's tax statements", task["taskId"].get<std::string>());
  log("task started: " + task["taskId"].get<std::string>());
  next_task_step_in_a_while();
}

void Service::next_task_step_in_a_while() {
  // Uses the task step time when it is set, otherwise the stage time.
  next_task_step_ = Clock::now() + config_.task_step_time.value_or(config_.stage_time);
}

// Answered or superseded confirmations do not count, so the task may be asked again.
bool Service::has_pending_for(const std::string& task_id) const {
  for (const auto& p : pending_) {
    if (p.request["taskId"] == task_id && p.status == "pending") return true;
  }
  return false;
}

// The next demo task, if there is one, starts a while after this one ended.
void Service::task_ended() {
  // Once every demo task has started, no step is scheduled, and tick only wakes on its 30-second
  // cap or pairing timers.
  if (tasks_started_ < config_.demo_tasks) next_task_step_in_a_while();
}

void Service::raise_confirmation() {
  // Requires a task; tick calls this only when tasks_ is not empty.
  Task& t = tasks_.back();
  const std::string task_id = t.state["taskId"];
  const std::int64_t now = now_ms();
  Json request = {
      {"confirmationId", uuid()},
      {"taskId", task_id},
      {"class", "confirm"},
      {"kind", "file_upload"},
      {"title", "Upload your tax statement?"},
      {"primaryLabel", "Upload tax-2025.pdf"},
      {"secondaryLabel", "Not now"},
      {"intent", "qor will attach tax-2025.pdf to this task's folder."},
      {"preview",
       {{"kind", "file_upload"},
        {"attachment", {{"documentId", uuid()}, {"name", "tax-2025.pdf"}, {"pages", 3}, {"bytes", 182044}, {"sha256", ""}}},
        {"destination", "this task's folder"}}},
      {"createdAt", now},
      {"expiresAt", now + 600'000},
  };
  // The task waits at step 3 of 6 and stops executing until the confirmation is answered.
  t.state["status"] = "waiting_user";
  t.state["statusLine"] = "Waiting for you to confirm the upload";
  t.state["currentStep"] = 3;
  t.state["pendingConfirmationId"] = request["confirmationId"];
  t.executing = false;
  pending_.push_back({request, "pending", nullptr});
  add_activity("qor", "confirmation.requested", "Asked to upload tax-2025.pdf", task_id);
  log("confirmation raised: " + request["confirmationId"].get<std::string>());
}

void Service::set_pending(const Json& entries) {
  // Replaces every confirmation, including one raised for the demo task, with the file's entries,
  // each tied to the newest task's id or, with no task, to a fresh uuid.
  pending_.clear();
  const std::int64_t now = now_ms();
  for (const auto& e : entries.is_array() ? entries : Json::array()) {
    if (!e.is_object()) continue;
    // uuid() is evaluated even when the entry has its own id, so every entry draws from rng_.
    Json request = {
        {"confirmationId", e.value("id", uuid())},
        {"taskId", tasks_.empty() ? uuid() : tasks_.back().state["taskId"].get<std::string>()},
        {"class", e.value("class", "confirm")},
        {"kind", "delete"},
        {"title", e.value("title", "Delete 3 saved roles?")},
        {"primaryLabel", "Delete"},
        {"secondaryLabel", "Not now"},
        {"intent", "qor will delete the saved roles you chose."},
        {"preview", {{"kind", "delete"}, {"what", "saved roles"}, {"count", 3}}},
        {"createdAt", now},
        {"expiresAt", now + 600'000},
    };
    pending_.push_back({request, "pending", nullptr});
  }
  log("waiting confirmations set by the test: " + std::to_string(pending_.size()));
  publish();
}

void Service::set_task_status(const std::string& status, const std::string& line) {
  // Changes only the newest task, which is the only entry start_demo_task leaves.
  if (!tasks_.empty()) set_task_status_of(tasks_.back(), status, line);
}

void Service::set_task_status_of(Task& t, const std::string& status, const std::string& line) {
  t.state["status"] = status;
  t.state["statusLine"] = line;
  t.executing = status == "running";
  // pendingConfirmationId is kept only while the task waits for the user.
  if (status != "waiting_user") t.state.erase("pendingConfirmationId");
  if (status == "cancelled") {
    // A question about a task that ended is no longer asked.
    for (auto& p : pending_) {
      // Only a cancelled task supersedes its open confirmations; a completed one leaves them as
      // they are.
      if (p.request["taskId"] == t.state["taskId"] && p.status == "pending") p.status = "superseded";
    }
  }
}

// Returns when it next needs to run: the earlier of the pending timers, capped at 30 seconds from
// now.
Clock::time_point Service::tick(Clock::time_point now) {
  bool changed = false;
  // code moves to waiting after one stage time, and waiting moves to approved after another.
  if (next_stage_ && now >= *next_stage_) {
    if (stage_ == "code") {
      stage_ = "waiting";
      next_stage_ = now + config_.stage_time;
      log("pairing: the code was entered on the service, waiting for approval");
    } else if (stage_ == "waiting") {
      approve();
    }
    changed = true;
  }
  if (next_task_step_ && now >= *next_task_step_) {
    // The step is used up either way; a paused or waiting task does neither, and a new step comes
    // only from resume, task_ended or settings.set.
    next_task_step_.reset();
    const bool ended = !tasks_.empty() && (tasks_.back().state["status"] == "completed" ||
                                           tasks_.back().state["status"] == "cancelled");
    // With two demo tasks: the first starts, its next step raises a confirmation, approving it
    // completes the task, task_ended schedules a step, and that step starts the second task.
    if (stage_ == "approved" && (tasks_.empty() || ended) && tasks_started_ < config_.demo_tasks) {
      start_demo_task();
    } else if (!tasks_.empty() && tasks_.back().state["status"] == "running" &&
               !has_pending_for(tasks_.back().state["taskId"])) {
      raise_confirmation();
    }
    changed = true;
  }
  // One publish covers both changes made in the same tick.
  if (changed) publish();
  Clock::time_point next = now + std::chrono::seconds(30);
  if (next_stage_) next = std::min(next, *next_stage_);
  if (next_task_step_) next = std::min(next, *next_task_step_);
  return next;
}

Json Service::answer(const std::string& method, const Json& params, std::string& error) {
  // Missing or non-string parameters read as the empty string.
  auto text = [&](const char* name) -> std::string {
    return params.contains(name) && params[name].is_string() ? params[name].get<std::string>() : "";
  };
  if (method == "health.ping") return Json::object();
  if (method == "state.get") return document();
  if (method == "pairing.start") {
    begin_pairing();
    publish();
    return Json::object();
  }
  if (method == "pairing.cancel") {
    // Cancelling after approval also forgets the device; before approval it just stops the code
    // and its timer.
    if (stage_ == "approved") remove_device();
    stage_ = "unpaired";
    next_stage_.reset();
    publish();
    return Json::object();
  }
  if (method == "deeplink") {
    const std::string url = text("url");
    // A prefix test: any url beginning with the pairing scheme approves at once, skipping the code
    // stages.
    if (url.rfind("qor://pair", 0) != 0) {
      error = "not a pairing link";
      return nullptr;
    }
    approve();
    publish();
    return Json::object();
  }
  // Only the first confirmation with the id is considered. A second answer is refused before the
  // status is checked, and the outcome is applied to the newest task through set_task_status.
  if (method == "confirmation.answer") {
    const std::string id = text("confirmationId"), status = text("status");
    for (auto& p : pending_) {
      if (p.request["confirmationId"] != id) continue;
      if (p.status != "pending") {
        error = "the confirmation was already answered";
        return nullptr;
      }
      if (status != "approved" && status != "denied") {
        error = "status must be approved or denied";
        return nullptr;
      }
      p.status = status;
      p.resolved = {{"confirmationId", id}, {"status", status}, {"answeredVia", "desktop"}, {"answeredAt", now_ms()}};
      const std::string task_id = p.request["taskId"];
      add_activity("you", status == "approved" ? "confirmation.approved" : "confirmation.denied",
                   status == "approved" ? "You allowed the upload" : "You declined the upload", task_id);
      if (status == "approved") {
        set_task_status("completed", "Uploaded tax-2025.pdf");
        add_activity("qor", "task.completed", "Found and uploaded your tax statement", task_id);
      } else {
        set_task_status("cancelled", "Stopped: you declined the upload");
      }
      task_ended();
      publish();
      return Json::object();
    }
    error = "unknown confirmation";
    return nullptr;
  }
  // The id must match a known task. Stop cancels and may schedule the next demo task, pause
  // schedules nothing, and resume or continue schedules a step that raises a confirmation if none
  // is pending.
  if (method == "task.stop" || method == "task.pause" || method == "task.resume" || method == "takeover.continue") {
    const std::string id = text("taskId");
    for (auto& t : tasks_) {
      if (t.state["taskId"] != id) continue;
      if (method == "task.stop") {
        set_task_status("cancelled", "Stopped by you");
        add_activity("you", "task.cancelled", "You stopped the task", id);
        task_ended();
      }
      if (method == "task.pause") set_task_status("paused", "Paused while you take over");
      if (method == "task.resume" || method == "takeover.continue") {
        set_task_status("running", "Carrying on where you left off");
        next_task_step_in_a_while();
      }
      publish();
      return Json::object();
    }
    error = "unknown task";
    return nullptr;
  }
  if (method == "settings.set") {
    // Each field is applied only when it has the right type, and both are saved together.
    if (params.contains("roots") && params["roots"].is_array()) roots_ = params["roots"];
    if (params.contains("wizardDone") && params["wizardDone"].is_boolean()) wizard_done_ = params["wizardDone"].get<bool>();
    save_settings();
    // Finishing the wizard while paired with no task schedules the first task; an already
    // scheduled step is left alone, so repeated calls do not delay it.
    if (wizard_done_.value_or(false) && stage_ == "approved" && tasks_.empty() && !next_task_step_) {
      next_task_step_in_a_while();
    }
    publish();
    return Json::object();
  }
  if (method == "taskFolder.path") {
    // A configured answer is returned for every call, before any validation of taskId.
    if (config_.task_folder_answer) return *config_.task_folder_answer;
    const std::string id = text("taskId");
    // The id becomes a folder name: only the plain task id form is accepted.
    if (!qor::is_task_id(id)) {
      error = "taskId must be a task id";
      return nullptr;
    }
    const auto folder = config_.tasks_dir / id;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // Creation errors, including permission failures, become the error message.
    if (ec) {
      error = "could not create the task folder: " + ec.message();
      return nullptr;
    }
    return {{"path", folder.string()}};
  }
  // taskId is null when no task exists.
  if (method == "workspace.get") return {{"projectId", nullptr}, {"taskId", tasks_.empty() ? Json(nullptr) : tasks_.back().state["taskId"]}};
  // Every browser.* method is answered ok here; handle then asks the host to show the panel for
  // browser.open.
  if (method.rfind("browser.", 0) == 0) return {{"ok", true}};
  // handle maps this prefix to the method-not-found code.
  error = "unknown method " + method;
  return nullptr;
}

// Logs the request, gets the result or error from answer and writes exactly one response. The
// error code is -32601 for an unknown method and -32000 for every other error. The panel request
// for browser.open is sent only after the response.
void Service::handle(const std::string& method, const Json& params, const std::string& id_json) {
  // What the host sent, for whoever reads the log. A link can carry a
  // pairing code, so only its arrival is noted.
  if (method == "deeplink") {
    log("received deeplink");
  } else if (method != "state.get" && method != "health.ping") {
    log("received " + method + " " + (params.is_object() ? params : Json::object()).dump());
  }
  std::string error;
  // Non-object params are replaced with an empty object, so every lookup in answer sees an object.
  const Json result = answer(method, params.is_object() ? params : Json::object(), error);
  if (!error.empty()) {
    link_.respond_error(id_json, error.rfind("unknown method", 0) == 0 ? -32601 : -32000, error);
  } else {
    link_.respond(id_json, result);
  }
  // Opening its browser, the daemon asks the host to show the panel it drives.
  if (method == "browser.open") {
    link_.request("panel.show", Json::object(), [this](bool ok, const Json&) {
      log(std::string("panel.show answered") + (ok ? "" : " with an error"));
    });
  }
}

}  // namespace vovi
