/*
 * Keeps the system's start-at-sign-in entry in step with pairing and with the user's choice,
 * remembering both in a small JSON state file. saw_pairing turns the entry on once, the first time
 * a paired state arrives, unless the user chose off before. set_by_user changes the entry and
 * records the choice, so later pairings leave it alone. enabled, set_by_user and saw_pairing take
 * one mutex, and load and save are called only from inside it. Two page commands reach the class
 * through a pointer; when that pointer is null, both commands fail.
 */
#include "lib/sign_in_start.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/log.hpp"

namespace qor {
namespace {

// The file is tiny; anything larger is not ours.
constexpr std::streamsize kMaxStateFile = 4096;

}  // namespace

SignInStart::SignInStart(os::SignInEntry& entry, std::filesystem::path state_file)
    : entry_(entry), file_(std::move(state_file)) {}

// Reads at most kMaxStateFile bytes. A missing file gives the defaults, which are not paired and
// no choice.
SignInStart::Remembered SignInStart::load() const {
  Remembered r;
  std::ifstream in(file_, std::ios::binary);
  if (!in) return r;
  std::string text(static_cast<std::size_t>(kMaxStateFile), '\0');
  in.read(text.data(), kMaxStateFile);
  text.resize(static_cast<std::size_t>(in.gcount()));
  // Parsing without exceptions turns bad text into a discarded value, which is not an object. A
  // broken file, or one cut at 4096 bytes, therefore lands in the warning below and starts from
  // the defaults.
  const auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) {
    log::warn("the start-at-sign-in state in " + file_.string() + " is unreadable; starting from none");
    return r;
  }
  // Each key with the wrong type is ignored on its own. For example,
  // {"pairedSeen":"yes","userChoice":false} loads as not seen, with a choice of off.
  if (auto it = j.find("pairedSeen"); it != j.end() && it->is_boolean()) r.paired_seen = it->get<bool>();
  if (auto it = j.find("userChoice"); it != j.end() && it->is_boolean()) r.user_choice = it->get<bool>();
  return r;
}

// userChoice is written only when a choice exists, so its absence means the user never chose. The
// document goes to a sibling ".new" file first and is then renamed over the state file.
Status SignInStart::save(const Remembered& r) const {
  nlohmann::json j{{"pairedSeen", r.paired_seen}};
  if (r.user_choice) j["userChoice"] = *r.user_choice;
  std::error_code ec;
  // A failure to make the folder is not checked here; it shows up below as the write failing.
  std::filesystem::create_directories(file_.parent_path(), ec);
  const auto temp = file_.string() + ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << j.dump();
    if (!out.flush()) return fail("could not write " + temp);
  }
  std::filesystem::rename(temp, file_, ec);
  if (ec) return fail("could not write " + file_.string() + ": " + ec.message());
  return {};
}

Result<bool> SignInStart::enabled() const {
  std::lock_guard lock(mutex_);
  return entry_.present();
}

// The entry is changed first, and if the system refuses, nothing is remembered. A choice that
// cannot be saved still leaves the entry changed. The result is the entry as read back afterwards,
// not the value that was asked for.
Result<bool> SignInStart::set_by_user(bool on) {
  std::lock_guard lock(mutex_);
  if (Status s = entry_.set(on); !s) {
    log::warn(std::string("could not turn ") + (on ? "on" : "off") + " start at sign-in: " + s.error());
    return fail(s.error());
  }
  Remembered r = load();
  r.user_choice = on;
  if (Status s = save(r); !s) log::warn("the start-at-sign-in choice is not remembered: " + s.error());
  log::info(std::string("start at sign-in turned ") + (on ? "on" : "off") + " by the user");
  return entry_.present();
}

void SignInStart::saw_pairing(bool paired) {
  if (!paired) return;
  std::lock_guard lock(mutex_);
  // settled_ makes only the first paired document of a run do the file work. A document that is
  // not paired returns before the lock is even taken.
  if (settled_) return;
  settled_ = true;
  Remembered r = load();
  // Pairing was seen in an earlier run, so the entry stays as the user or that run left it.
  if (r.paired_seen) return;
  r.paired_seen = true;
  // With no recorded choice the default is on. An earlier choice of off keeps the entry off, yet
  // pairing is still saved as seen.
  if (r.user_choice.value_or(true)) {
    if (Status s = entry_.set(true); !s) {
      // Tried again at the next start: pairing is not remembered as seen.
      log::warn("could not turn on start at sign-in: " + s.error());
      return;
    }
    log::info("this device is paired: qor starts when the user signs in");
  }
  if (Status s = save(r); !s) log::warn("the start-at-sign-in state is not remembered: " + s.error());
}

namespace {

// The entry is a small file or registry value: read and written in place.
constexpr const char* kUnavailable = "start at sign-in is not available here";

// Both commands answer {"on": value} with the entry as the system reports it, not with the value
// the user asked for.
asio::awaitable<commands::Outcome> start_get(SignInStart* start) {
  if (start == nullptr) co_return fail(kUnavailable);
  auto on = start->enabled();
  if (!on) co_return fail(on.error());
  co_return nlohmann::json{{"on", *on}};
}

asio::awaitable<commands::Outcome> start_set(SignInStart* start, bool wanted) {
  if (start == nullptr) co_return fail(kUnavailable);
  auto on = start->set_by_user(wanted);
  if (!on) co_return fail(on.error());
  co_return nlohmann::json{{"on", *on}};
}

}  // namespace

// The set command declares "on" as a required boolean, and its lambda reads it with get<bool>. The
// captured start pointer is used on every call, so it must outlive the table.
void register_sign_in_commands(commands::Table& table, SignInStart* start) {
  table.add("qor_sign_in_start_get",
            commands::on_runtime({}, [start](commands::Context&, nlohmann::json) { return start_get(start); }));
  table.add("qor_sign_in_start_set",
            commands::on_runtime({commands::required("on", commands::ArgType::boolean)},
                                 [start](commands::Context&, nlohmann::json args) {
                                   return start_set(start, args["on"].get<bool>());
                                 }));
}

}  // namespace qor
