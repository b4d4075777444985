// vovi (stand-in): a simulation of the qor daemon for local runs and tests.
// It speaks the daemon's stdio protocol with the host and publishes complete
// state documents, but it talks to no service: pairing, tasks and
// confirmations are simulated.

#include <unistd.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <thread>

#include <sodium.h>

#include "link.hpp"
#include "service.hpp"
#include "sidecar/framing.hpp"
#include "sidecar/message.hpp"

namespace {

constexpr const char* kHelp = R"(vovi (stand-in) - a simulated qor daemon for local runs and tests

This program is NOT the real qor daemon. It talks to no service and no
relay: pairing, tasks, confirmations and activity are simulated. It speaks
the daemon's protocol with the qor desktop host over standard input and
output (Content-Length framed JSON-RPC 2.0) and publishes state documents.

Usage: vovi --relay        (as the host starts it)
       vovi --help

Environment read: QOR_ORIGIN, QOR_DATA_DIR, QOR_TASKS_DIR, QOR_APP_VERSION.
Test switches:
  VOVI_SIM_CRASH_AT_START=1     exit with code 1 at once
  VOVI_SIM_EXIT_CODE=N          exit with code N ...
  VOVI_SIM_EXIT_AFTER_MS=M      ... M milliseconds after start (default 0)
  VOVI_SIM_IGNORE_PING=1        never answer health.ping
  VOVI_SIM_SLOW_MS=M            wait M milliseconds before every answer
  VOVI_SIM_GARBAGE=1            write garbage and oversize frames at start
  VOVI_SIM_STAGE_MS=M           time between simulated steps (default 6000)
  VOVI_SIM_TASK_STEP_MS=M       time between a task's steps (default: the stage time)
  VOVI_SIM_TASKS=N              demo tasks, one after the other (default 1); the
                                first starts once the set-up wizard is done
  VOVI_SIM_ASK_HOST=0           do not ask the host for its facts at start
  VOVI_SIM_PANEL=1              ask the host to show the browser panel at start
  VOVI_SIM_ENV_FILE=PATH        write the QOR_ variables received to PATH
  VOVI_SIM_HOLD_OUTPUT=S        on exit, leave a helper holding the output open S seconds
  VOVI_SIM_DEAF_FLOOD=N         never read standard input and send N requests at start
  VOVI_SIM_STATE_FLOOD=N        publish N state documents of about 1 MB at start
  VOVI_SIM_TASK_FOLDER=JSON     answer every taskFolder.path with this JSON value
  VOVI_SIM_BENCH_DOCUMENT=PATH  publish the state document in PATH VOVI_SIM_BENCH_COUNT
                                times, 40 ms apart, its appVersion "bench-N", noting
                                "bench-N <wall-clock ms>" in VOVI_SIM_BENCH_TIMES; with
                                VOVI_SIM_BENCH_NEW_CONFIRMATION=1 each holds one new
                                confirmation titled "bench-N"
  VOVI_SIM_PUBLISH_EVERY_MS=M   publish the current state document every M milliseconds
  VOVI_SIM_SOAK=1               paired at once; a changed document every VOVI_SIM_SOAK_STEP_MS
                                (default 100) and a request to the host every
                                VOVI_SIM_SOAK_ASK_MS (default 500); the counts of both
                                written now and then to VOVI_SIM_SOAK_REPORT (JSON);
                                VOVI_SIM_SOAK_LARGE=0: no document near the frame limit
  VOVI_SIM_PENDING_FILE=PATH    whenever PATH changes (a JSON array of {"id", "title",
                                "class"}), those become the waiting confirmations and
                                the document is published at once
)";

// Parses with strtol in base 10 and ignores trailing text, so "250ms" gives 250 and "abc" gives 0.
// An unset or empty variable gives the fallback.
long env_number(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::strtol(v, nullptr, 10) : fallback;
}

// Exact match only, so "true" or "1 " does not count as "1".
bool env_is(const char* name, const char* value) {
  const char* v = std::getenv(name);
  return v != nullptr && std::strcmp(v, value) == 0;
}

// Unlike env_number, a variable that is set but empty is returned as the empty string rather than
// the fallback.
std::string env_or(const char* name, std::string fallback) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : fallback;
}

// What a broken daemon might write: the host must shrug all of it off.
void write_garbage(vovi::Link& link) {
  // Each write goes through write_bytes, so none of these is wrapped in a frame of its own. Each
  // still goes out whole, under the same lock as real frames.
  auto write_raw = [&](const std::string& bytes) { link.write_bytes(bytes); };
  write_raw("this is not a frame\r\n\r\n");
  write_raw("Content-Length: 5x\r\n\r\n");
  // A frame that declares two million bytes and really sends them.
  write_raw("Content-Length: 2000000\r\n\r\n" + std::string(2'000'000, 'z'));
  // The declared length of 7 matches the body exactly, so the frame is complete, but the body
  // holds a raw 0xff byte where a JSON value belongs.
  write_raw("Content-Length: 7\r\n\r\n{\"a\":\xff}");
  write_raw("Content-Length: 4\r\n\r\n[1,2");
  write_raw("Content-Length: 2\r\n\r\n[]");
  // Ends with a header terminator so the next real frame is never swallowed.
  write_raw(std::string(1500, 'g') + "\r\n\r\n");
}

// Truncates the file and writes each QOR_-prefixed "NAME=value" entry of the process environment
// on its own line.
void dump_environment(const char* path) {
  std::ofstream out(path);
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "QOR_", 4) == 0) out << *e << '\n';
  }
}

// The hand-off between the standard-input reader thread and the main loop. The reader appends
// messages and sets closed once input ends. The main loop takes everything at once and returns
// when closed is set and nothing is left.
struct Inbox {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<qor::sidecar::Message> messages;
  bool closed = false;
};

}  // namespace

// Start-up order matters: help, libsodium, environment dump and the crash switch all run before
// any frame is written. Then the reader thread, the start-up floods and the first publish run, and
// finally the loop that waits on the inbox and the service's timers.
int main(int argc, char** argv) {
#ifdef _WIN32
  // Frames count bytes: the pipes carry them untranslated.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::cout << kHelp;
      return 0;
    }
  }
  // libsodium must be initialised before the service hashes activity rows or draws random bytes;
  // if it cannot be, the process exits with code 1 before writing any frame.
  if (sodium_init() < 0) return 1;
  // Runs before the crash switch, so even a run told to crash at start leaves the file of
  // variables it received.
  if (const char* path = std::getenv("VOVI_SIM_ENV_FILE")) dump_environment(path);
  vovi::say("simulating the qor service; no relay is contacted");
  if (env_is("VOVI_SIM_CRASH_AT_START", "1")) {
    vovi::say("crashing at start as asked");
    return 1;
  }

  vovi::Link link;
  const long hold_output = env_number("VOVI_SIM_HOLD_OUTPUT", 0);
  const long deaf_flood = env_number("VOVI_SIM_DEAF_FLOOD", 0);
  vovi::Config config;
  config.origin = env_or("QOR_ORIGIN", "https://app.qor.test");
  config.data_dir = env_or("QOR_DATA_DIR", "./qor-data");
  config.tasks_dir = env_or("QOR_TASKS_DIR", "./qor-tasks");
  config.app_version = env_or("QOR_APP_VERSION", "0.0.0");
  config.stage_time = std::chrono::milliseconds(env_number("VOVI_SIM_STAGE_MS", 6000));
  // The fallback of -1 marks the variable as unset, so 0 stays a valid step time; when unset,
  // task_step_time stays empty and the service uses stage_time instead.
  if (const long step = env_number("VOVI_SIM_TASK_STEP_MS", -1); step >= 0) {
    config.task_step_time = std::chrono::milliseconds(step);
  }
  config.demo_tasks = static_cast<int>(env_number("VOVI_SIM_TASKS", 1));
  const bool soak = env_is("VOVI_SIM_SOAK", "1");
  // A soak run never asks the host for its facts, whatever VOVI_SIM_ASK_HOST says.
  config.ask_host = !env_is("VOVI_SIM_ASK_HOST", "0") && !soak;
  if (const char* answer = std::getenv("VOVI_SIM_TASK_FOLDER")) {
    // With exceptions off, malformed text yields the library's discarded value instead of
    // throwing, and that value is stored as the answer.
    config.task_folder_answer = vovi::Json::parse(answer, nullptr, false);
  }
  vovi::Service service(link, config);

  const bool ignore_ping = env_is("VOVI_SIM_IGNORE_PING", "1");
  const long slow_ms = env_number("VOVI_SIM_SLOW_MS", 0);
  Inbox inbox;

  // Standard input is read on its own thread so that the host's writes never
  // wait on the simulation; pings are answered right there. A deaf stand-in
  // reads nothing at all: the host's writes pile up in the pipe.
  if (deaf_flood == 0) std::thread([&] {
    // Reads in 64 KiB chunks and feeds each chunk to the frame reader, whose callback receives one
    // body at a time; a body may span chunks.
    qor::sidecar::FrameReader frames;
    qor::sidecar::Classifier classifier;
    qor::sidecar::Message message;
    std::vector<char> buf(64 * 1024);
    for (;;) {
      const ssize_t n = ::read(STDIN_FILENO, buf.data(), buf.size());
      // A read interrupted by a signal is retried; end of input (0) or any other error ends the
      // loop and closes the inbox.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      frames.feed(std::string_view(buf.data(), static_cast<std::size_t>(n)), [&](std::string_view body) {
        // Bodies the classifier rejects are dropped without any answer.
        if (!classifier.classify(body, message)) return;
        if (message.kind == qor::sidecar::Kind::request && message.method == "health.ping") {
          if (ignore_ping) return;
          // The delay happens on the reader thread, so while it sleeps no further input is read.
          if (slow_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(slow_ms));
          link.respond(message.id, vovi::Json::object());
          return;
        }
        std::lock_guard lock(inbox.mutex);
        // message is moved into the queue and refilled by the next classify call.
        inbox.messages.push_back(std::move(message));
        inbox.wake.notify_one();
      });
    }
    std::lock_guard lock(inbox.mutex);
    inbox.closed = true;
    inbox.wake.notify_one();
  }).detach();
  // With the reader never started, nothing reads the answers, so each callback stays in the link's
  // pending table. With N = 3, ids 1 to 3 are sent.
  for (long i = 0; i < deaf_flood; ++i) {
    link.request("os.knownFolders", vovi::Json::object(), [](bool, const vovi::Json&) {});
  }

  // Garbage goes out before service.start publishes the first real document, and soak_start runs
  // before start so the first document already reflects the soak set-up.
  if (env_is("VOVI_SIM_GARBAGE", "1")) write_garbage(link);
  if (soak) service.soak_start(!env_is("VOVI_SIM_SOAK_LARGE", "0"));
  service.start();
  if (const long n = env_number("VOVI_SIM_STATE_FLOOD", 0); n > 0) {
    vovi::Json document = service.document();
    // The padding makes each notify serialise about a megabyte; the flood counter from 1 to N
    // tells the copies apart.
    document["padding"] = std::string(1'000'000, 'p');
    for (long i = 1; i <= n; ++i) {
      document["flood"] = i;
      link.notify("state.changed", document);
    }
  }
  if (const char* bench = std::getenv("VOVI_SIM_BENCH_DOCUMENT")) {
    std::ifstream in(bench);
    // A missing or malformed file parses to a non-object, so the loop below publishes nothing.
    vovi::Json document = vovi::Json::parse(in, nullptr, false);
    // Without VOVI_SIM_BENCH_TIMES the times go to /dev/null and are discarded.
    std::ofstream times(env_or("VOVI_SIM_BENCH_TIMES", "/dev/null"));
    const long count = env_number("VOVI_SIM_BENCH_COUNT", 0);
    const bool fresh_confirmation = env_is("VOVI_SIM_BENCH_NEW_CONFIRMATION", "1");
    // The loop runs while i is at most count, so count + 1 documents go out, named bench-0 to
    // bench-count; a count of 0 still publishes one.
    for (long i = 0; i <= count && document.is_object(); ++i) {
      document["appVersion"] = "bench-" + std::to_string(i);
      // Each document asks something new: one confirmation, named after it.
      if (fresh_confirmation && document["pending"].is_array() && !document["pending"].empty()) {
        // Only the first pending item is kept as a template; the list is cut to that one copy,
        // marked pending and given this round's id and title.
        vovi::Json item = document["pending"][0];
        item["status"] = "pending";
        char id[40];
        // The number fills the last twelve digits, so i = 7 ends the id in 000000000007, giving
        // each round a distinct confirmation id.
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012ld", i);
        item["request"]["confirmationId"] = id;
        item["request"]["title"] = "bench-" + std::to_string(i);
        document["pending"] = vovi::Json::array({item});
      }
      // Serialising happens before the timestamp is taken, so the noted time marks the moment just
      // before the bytes are written.
      const std::string body = vovi::Json{{"jsonrpc", "2.0"}, {"method", "state.changed"}, {"params", document}}.dump();
      // Wall-clock milliseconds since the epoch, with a fraction, so they can be compared with
      // times taken by another process.
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
      link.write_body(body);
      // Flushed on every line, so a reader sees each time while the run goes on.
      times << "bench-" << i << ' ' << std::fixed << ms << '\n' << std::flush;
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
  }
  if (env_is("VOVI_SIM_PANEL", "1")) {
    link.request("panel.show", vovi::Json::object(), [](bool ok, const vovi::Json& r) {
      vovi::say("panel.show answered " + (ok ? r.dump() : std::string("with an error")));
    });
  }

  // started anchors the exit time and the publish and soak schedules below.
  const auto started = vovi::Clock::now();
  // -1 means no planned exit. With an exit code and no delay, exit_at equals started and the first
  // pass of the loop exits.
  const long exit_code = env_number("VOVI_SIM_EXIT_CODE", -1);
  const auto exit_at = started + std::chrono::milliseconds(env_number("VOVI_SIM_EXIT_AFTER_MS", 0));

  // A daemon that keeps publishing, for measuring the host at rest.
  const auto publish_every = std::chrono::milliseconds(env_number("VOVI_SIM_PUBLISH_EVERY_MS", 0));
  // Unused when the period is 0, because every use below is guarded by publish_every.count() > 0.
  auto next_publish = started + publish_every;

  // The soak's steps and requests, and where their counts go.
  const auto soak_step = std::chrono::milliseconds(env_number("VOVI_SIM_SOAK_STEP_MS", 100));
  const auto soak_ask = std::chrono::milliseconds(env_number("VOVI_SIM_SOAK_ASK_MS", 500));
  const std::string soak_report = env_or("VOVI_SIM_SOAK_REPORT", "");
  // next_report starts at started, so the first report is written on the first pass.
  auto next_step = started + soak_step, next_ask = started + soak_ask, next_report = started;
  auto write_report = [&] {
    const auto& c = service.soak_counts();
    {
      // Written to a sibling .new file and then renamed over the report; on POSIX the rename
      // replaces the file in one step, so a reader sees either the old report or the whole new
      // one.
      std::ofstream out(soak_report + ".new", std::ios::trunc);
      out << vovi::Json{{"asked", c.asked}, {"answered", c.answered}, {"failed", c.failed},
                        {"published", c.published}, {"largest", c.largest}}
                 .dump();
    }
    std::rename((soak_report + ".new").c_str(), soak_report.c_str());
  };

  // A test's waiting confirmations, read again whenever the file changes.
  const std::string pending_file = env_or("VOVI_SIM_PENDING_FILE", "");
  std::string pending_text;
  // The whole file is read each time, and identical text is skipped, so the service is touched
  // only when the content really changes.
  auto read_pending_file = [&] {
    std::ifstream in(pending_file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.is_open() || text == pending_text) return;
    const vovi::Json entries = vovi::Json::parse(text, nullptr, false);
    // pending_text stays as it was, so the same text is tried again on the next pass.
    if (!entries.is_array()) return;  // half written: read again next time
    pending_text = std::move(text);
    service.set_pending(entries);
  };

  // tick returns the earliest time the service next needs to run, and that time bounds the wait
  // below.
  auto next = service.tick(vovi::Clock::now());
  for (;;) {
    if (!pending_file.empty()) {
      read_pending_file();
      // While a pending file is watched, the loop wakes at least every 20 ms to check it.
      next = std::min(next, vovi::Clock::now() + std::chrono::milliseconds(20));
    }
    if (publish_every.count() > 0 && vovi::Clock::now() >= next_publish) {
      link.notify("state.changed", service.document());
      // The next time advances by one period from the schedule, not from now, so after a long wait
      // the following passes may find it already due.
      next_publish += publish_every;
    }
    if (soak) {
      const auto now = vovi::Clock::now();
      // A slow step moves the schedule on rather than bursting to catch up.
      if (now >= next_step) {
        service.soak_step();
        // With a step of 100 ms, a due time of 1000 and now at 1350, the next step is due at
        // max(1100, 1350) = 1350, not at 1100.
        next_step = std::max(next_step + soak_step, now);
      }
      if (now >= next_ask) {
        service.soak_ask();
        next_ask = std::max(next_ask + soak_ask, now);
      }
      // Reports are rewritten at most every two seconds.
      if (!soak_report.empty() && now >= next_report) {
        write_report();
        next_report = now + std::chrono::seconds(2);
      }
      next = std::min({next, next_step, next_ask});
    }
    std::deque<qor::sidecar::Message> batch;
    {
      std::unique_lock lock(inbox.mutex);
      // The wait ends at the earliest of the service's next tick, the planned exit if any, and the
      // next periodic publish.
      auto deadline = exit_code >= 0 ? std::min(next, exit_at) : next;
      if (publish_every.count() > 0) deadline = std::min(deadline, next_publish);
      // The predicate is checked again after each wake-up, so a spurious wake-up does not end the
      // wait; at the deadline the batch is simply empty.
      inbox.wake.wait_until(lock, deadline, [&] { return inbox.closed || !inbox.messages.empty(); });
      // Returns 0 only after the reader has closed the inbox and every queued message has been
      // handled.
      if (inbox.closed && inbox.messages.empty()) return 0;
      // The whole queue is taken under the lock and handled after the lock is released, so the
      // reader can keep queueing meanwhile.
      batch.swap(inbox.messages);
    }
    // The exit check comes after the batch is taken, so messages in that batch are not handled
    // when the process exits here.
    if (exit_code >= 0 && vovi::Clock::now() >= exit_at) {
      vovi::say("exiting with code " + std::to_string(exit_code) + " as asked");
      // A helper that outlives vovi keeps its output open, as a program
      // vovi started might.
#ifndef _WIN32
      if (hold_output > 0 && ::fork() == 0) {
        ::sleep(static_cast<unsigned>(hold_output));
        ::_exit(0);
      }
#endif
      // The detached reader thread may still be blocked in read. A forked helper keeps the
      // inherited standard output open for the requested seconds after this process is gone.
      std::exit(static_cast<int>(exit_code));
    }
    // Requests and responses are handled in arrival order; other kinds of message are ignored.
    for (auto& m : batch) {
      using qor::sidecar::Kind;
      if (m.kind == Kind::request) {
        if (slow_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(slow_ms));
        // Params are parsed with exceptions off; malformed text becomes a non-object, which
        // Service::handle replaces with an empty object.
        service.handle(m.method, vovi::Json::parse(m.params, nullptr, false), m.id);
      } else if (m.kind == Kind::response) {
        // A failed response carries its text as a JSON string, which the callback treats as the
        // error message; a successful one has its result parsed as JSON.
        link.answered(m.response_id, !m.failed,
                      m.failed ? vovi::Json(m.result) : vovi::Json::parse(m.result, nullptr, false));
      }
    }
    // Ticking after the batch picks up any timers that handling the requests has just set.
    next = service.tick(vovi::Clock::now());
  }
}
