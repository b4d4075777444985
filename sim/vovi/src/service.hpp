#pragma once
// The simulated service: pairing, one demo task with a confirmation, the
// activity feed and the settings, published as complete state documents.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "link.hpp"

namespace vovi {

using Clock = std::chrono::steady_clock;

struct Config {
  std::string origin = "https://qor.invalid";
  std::filesystem::path data_dir;
  std::filesystem::path tasks_dir;
  std::string app_version = "0.0.0";
  std::chrono::milliseconds stage_time{6000};
  // Between a task's simulated steps; the stage time when not set.
  std::optional<std::chrono::milliseconds> task_step_time;
  // How many demo tasks run, one after the other.
  int demo_tasks = 1;
  bool ask_host = true;
  // When set, the answer to every taskFolder.path, as it stands.
  std::optional<Json> task_folder_answer;
};

class Service {
 public:
  Service(Link& link, Config config);

  // Starts the simulation: first document, then the host's facts.
  void start();
  // A request from the host; answers it through the link.
  void handle(const std::string& method, const Json& params, const std::string& id_json);
  // Moves the simulation on; gives when it next wants to run.
  Clock::time_point tick(Clock::time_point now);

  Json document() const;
  // A test's waiting confirmations in place of the simulation's: each of
  // {"id", "title", "class"} becomes a pending confirmation; published at once.
  void set_pending(const Json& entries);

  // The soak: a paired device whose state changes at every step (tasks come
  // and go, confirmations are raised and answered elsewhere, the activity
  // rotates at its cap, now and then rows with large detail bring the
  // document near the frame limit); each step publishes. soak_ask puts one
  // of the host's services to work, in turn.
  // large: now and then documents near the frame limit.
  void soak_start(bool large);
  void soak_step();
  void soak_ask();
  // What the host was asked in the soak and how it answered.
  struct SoakCounts {
    // failed: answered with an error (no keyring in a bench's session).
    long asked = 0, answered = 0, failed = 0;
    long published = 0, largest = 0;
  };
  const SoakCounts& soak_counts() const { return soak_counts_; }

 private:
  struct Task {
    Json state;
    bool executing = false;
  };
  struct Pending {
    Json request;
    std::string status = "pending";
    Json resolved;
  };

  void publish();
  void log(const std::string& line) const;
  std::string uuid();
  std::int64_t now_ms() const;
  void add_activity(const std::string& actor, const std::string& type, const std::string& summary,
                    const std::optional<std::string>& task_id = std::nullopt, const Json& data = nullptr);
  void ask_host_facts();
  void begin_pairing();
  void approve(bool announce = true);
  void remove_device();
  void start_demo_task();
  void raise_confirmation();
  void set_task_status(const std::string& status, const std::string& line);
  void set_task_status_of(Task& t, const std::string& status, const std::string& line);
  void task_ended();
  void next_task_step_in_a_while();
  bool has_pending_for(const std::string& task_id) const;
  void load_settings();
  void save_settings() const;
  Json answer(const std::string& method, const Json& params, std::string& error);

  Link& link_;
  Config config_;
  std::mt19937_64 rng_;

  std::string stage_ = "unpaired";
  std::string user_code_;
  std::int64_t code_expires_ = 0;
  std::optional<Clock::time_point> next_stage_;
  std::optional<Clock::time_point> next_task_step_;
  std::string relay_state_ = "stopped";
  std::int64_t relay_since_ = 0;
  Json device_;
  std::vector<Task> tasks_;
  int tasks_started_ = 0;
  std::vector<Pending> pending_;
  std::vector<Json> activity_;
  std::int64_t seq_ = 0;
  std::string last_hash_ = std::string(64, '0');
  Json roots_ = Json::array();
  std::optional<bool> wizard_done_;
  Json folders_ = Json::array();
  Json identity_ = {{"ok", true}, {"store", "dev"}};
  bool paused_ = false;

  // The soak's own bookkeeping (see soak.cpp).
  long soak_steps_ = 0;
  long soak_asks_ = 0;
  long soak_large_rows_left_ = 0;
  bool soak_large_ = true;
  // The step at which a confirmation was raised or answered, or a task
  // ended, by its id.
  std::map<std::string, long> soak_since_;
  SoakCounts soak_counts_;
};

}  // namespace vovi
