/*
 * Tests the secret store in three layers. Naming and value-limit rules are checked through the
 * fake store. Round trips run against the session's real Secret Service when QOR_TEST_KEYRING is
 * set. Failure cases run where no usable service exists. For those, this same test binary is run
 * again as a child filtered to SecretStoreChild.Run, with QOR_SECRET_STORE_CHILD naming the
 * scenario and DBUS_SESSION_BUS_ADDRESS pointing at a socket nobody listens on or at a private
 * dbus-daemon. The parent judges only the child's exit status and gtest output. Without that
 * variable the child test skips itself, so it does nothing in an ordinary run.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fake_secret_store.hpp"
#include "linux/secret_store/libsecret_store.hpp"
#include "secret_store/secret_store.hpp"

// Read by `spawn` to copy this process's environment into each child.
extern char** environ;

namespace qor::secret_store {
namespace {

using qor::testing::FakeSecretStore;

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A failed read is recorded as a test failure and returns nullopt, the same as a missing entry, so
// callers can compare against nullopt alone.
std::optional<std::string> read_text(SecretStore& store, std::string_view entry) {
  auto r = store.read(entry);
  EXPECT_TRUE(r.ok()) << (r ? "" : r.error().text);
  if (!r || !r.value()) return std::nullopt;
  return std::string(r.value()->view());
}

TEST(SecretStore, EntriesAreNamedUnderTheApplicationIdentifier) {
  EXPECT_EQ(target_name("refresh-token"), "refresh-token.app.qor.desktop.host");
  EXPECT_EQ(target_name("device-key"), "device-key.app.qor.desktop.host");
  // Only the exact name "refresh-token" is allowed: case, a trailing space and the other names
  // used by the dispatcher are all refused.
  EXPECT_TRUE(is_allowed_secret_name("refresh-token"));
  for (const char* name : {"device-key", "access-token", "refresh-token ", "REFRESH-TOKEN", ""}) {
    EXPECT_FALSE(is_allowed_secret_name(name)) << name;
  }
}

TEST(SecretStore, ValuesBeyondTheUtf16LimitAreRefusedBeforeTheStoreIsAsked) {
  FakeSecretStore store;
  struct Case {
    std::string value;
    bool fits;
  };
  // The limit is 1280 UTF-16 units. 1280 'a' or 1280 "é" are 1280 units each, and 640 key emoji
  // take a surrogate pair apiece, also 1280. One more unit in any of them is refused.
  const Case cases[] = {
      {std::string(1280, 'a'), true},
      {std::string(1281, 'a'), false},
      {repeat("\u00e9", 1280), true},       // 2560 bytes of UTF-8, 1280 units
      {repeat("\u00e9", 1281), false},
      {repeat("\U0001F511", 640), true},    // a surrogate pair each
      {repeat("\U0001F511", 640) + "a", false},
      {"\xff", false},                       // not UTF-8 at all
  };
  for (const auto& c : cases) {
    const int writes = store.writes();
    auto r = store.write("entry", c.value);
    EXPECT_EQ(r.ok(), c.fits) << c.value.size();
    // A refused value never counts as a write, so the fake refused it before storing anything.
    EXPECT_EQ(store.writes(), writes + (c.fits ? 1 : 0));
    if (!c.fits) EXPECT_EQ(r.error().kind, FailureKind::other);
  }
}

// ---------------------------------------------------------------------------
// Against the session's Secret Service (gnome-keyring in the test session).

class RealSecretStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // These cases write to the user's real keyring, so they run only when the environment asks for
    // them.
    if (!std::getenv("QOR_TEST_KEYRING")) GTEST_SKIP() << "no test keyring (QOR_TEST_KEYRING unset)";
  }
  // Entry names of their own, so parallel suites sharing the keyring never meet.
  std::string entry(std::string_view what) {
    // The process id makes the names unique per test run, e.g. "qor-test-4242-limit".
    return "qor-test-" + std::to_string(::getpid()) + "-" + std::string(what);
  }

  LibsecretStore store;
};

// Asks the desktop's secret-tool for the entry by its target attribute. Output is empty when
// nothing is found or the tool fails.
std::string secret_tool_lookup(const std::string& target) {
  const std::string cmd = "secret-tool lookup target '" + target + "' 2>/dev/null";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

TEST_F(RealSecretStore, WriteReadReplaceDelete) {
  const std::string name = entry("round-trip");
  EXPECT_EQ(read_text(store, name), std::nullopt);
  // Removing an entry that does not exist still succeeds.
  ASSERT_TRUE(store.remove(name).ok());  // nothing there: still done

  // Multibyte characters, an emoji, quotes and a newline must all come back byte for byte.
  const std::string value = "t\u00f6ken \u65e5\u672c \U0001F511 \"quoted\"\n";
  ASSERT_TRUE(store.write(name, value).ok());
  EXPECT_EQ(read_text(store, name), value);
  // Found by its target name, as other tools on the desktop see it.
  EXPECT_EQ(secret_tool_lookup(target_name(name)), value);

  ASSERT_TRUE(store.write(name, "second").ok());
  EXPECT_EQ(read_text(store, name), "second");

  ASSERT_TRUE(store.remove(name).ok());
  EXPECT_EQ(read_text(store, name), std::nullopt);
  // After removal, other tools find nothing either.
  EXPECT_EQ(secret_tool_lookup(target_name(name)), "");
  EXPECT_TRUE(store.remove(name).ok());
}

// A write over the 1280-unit limit fails as a plain error, and the earlier value stays readable.
TEST_F(RealSecretStore, ValueBeyondTheLimitKeepsTheEarlierOne) {
  const std::string name = entry("limit");
  ASSERT_TRUE(store.write(name, std::string(1280, 'a')).ok());
  EXPECT_EQ(read_text(store, name), std::string(1280, 'a'));
  auto r = store.write(name, std::string(1281, 'b'));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, FailureKind::other);
  EXPECT_EQ(read_text(store, name), std::string(1280, 'a'));
  EXPECT_TRUE(store.remove(name).ok());
}

TEST_F(RealSecretStore, TakesParallelCallsFromSeveralThreads) {
  constexpr int threads = 4, rounds = 5;
  std::vector<std::thread> workers;
  std::vector<int> good(threads, 0);
  for (int t = 0; t < threads; ++t) {
    // All threads share one store but each uses its own entry, so each read should see that
    // thread's last write. Each thread counts its successes in its own slot, so no counter is
    // shared.
    workers.emplace_back([&, t] {
      const std::string name = entry("parallel-" + std::to_string(t));
      for (int i = 0; i < rounds; ++i) {
        const std::string value = "v" + std::to_string(t) + "." + std::to_string(i);
        auto w = store.write(name, value);
        auto r = store.read(name);
        if (w && r && r.value() && r.value()->view() == value) ++good[t];
      }
      (void)store.remove(name);
    });
  }
  for (auto& w : workers) w.join();
  for (int t = 0; t < threads; ++t) EXPECT_EQ(good[t], rounds) << "thread " << t;
}

// ---------------------------------------------------------------------------
// Without a usable Secret Service. libsecret keeps its connection and service
// for the life of the process, so each case runs the store in a child process
// of this test program with the session bus of the case.

std::string self_exe() {
  char buf[4096];
  // readlink does not end the text with a null, so the length it returns builds the string. On
  // failure the path is empty and the spawn fails.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/qor-secret-test.XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

// Starts a program with extra environment; stdin and output as given.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
            const std::string& stdin_path, const std::string& out_path) {
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    bool overridden = false;
    // An extra variable replaces an inherited one with the same name, compared up to and including
    // '='. So "DISPLAY=" in the extras empties an inherited DISPLAY.
    for (const auto& x : extra_env) overridden = overridden || kv.substr(0, kv.find('=') + 1) == x.substr(0, x.find('=') + 1);
    if (!overridden) env_store.push_back(kv);
  }
  for (const auto& x : extra_env) env_store.push_back(x);
  std::vector<char*> envp, args;
  for (auto& s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);
  // Both argument and environment strings are copied so their buffers can be passed as non-const
  // pointers; they must live until the spawn call returns.
  std::vector<std::string> argv_store = argv;
  for (auto& s : argv_store) args.push_back(s.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Stdin comes from the given file, stdout is appended to the output file, and stderr is joined
  // to stdout so both land in one log.
  posix_spawn_file_actions_addopen(&fa, 0, stdin_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  // posix_spawnp searches PATH for the program; any failure turns into pid -1.
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool on_path(const char* program) {
  return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

// A session bus of our own with no services to activate.
class PrivateBus {
 public:
  explicit PrivateBus(const std::string& dir) : socket_(dir + "/bus") {
    const std::string conf = dir + "/bus.conf";
    // A session bus on a socket in the test's folder that allows everything and has no service
    // files, so no service can be started on demand.
    std::ofstream(conf) << "<busconfig><type>session</type><listen>unix:path=" << socket_
                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";
    pid_ = spawn({"dbus-daemon", "--nofork", "--config-file=" + conf}, {}, "/dev/null", dir + "/bus.log");
    // Waits up to 200 × 10 ms, two seconds, for the daemon to create its socket.
    for (int i = 0; i < 200 && ::access(socket_.c_str(), F_OK) != 0; ++i) ::usleep(10'000);
  }
  // Stops the daemon and reaps it so no zombie is left behind.
  ~PrivateBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool up() const { return pid_ > 0 && ::access(socket_.c_str(), F_OK) == 0; }
  std::string address() const { return "unix:path=" + socket_; }

  // Waits until `name` has an owner on this bus.
  bool wait_for(const char* name) const {
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!c) return false;
    bool owned = false;
    // Asks the bus up to 100 times, 50 ms apart (about five seconds), whether the name has an
    // owner.
    for (int i = 0; i < 100 && !owned; ++i) {
      GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (r) {
        gboolean b = FALSE;
        g_variant_get(r, "(b)", &b);
        g_variant_unref(r);
        owned = b;
      }
      if (!owned) ::usleep(50'000);
    }
    g_object_unref(c);
    return owned;
  }

 private:
  std::string socket_;
  pid_t pid_ = -1;
};

// Runs the child half of `scenario` with the given session bus; returns its
// exit status and output.
std::pair<int, std::string> run_child(const TempDir& dir, const std::string& scenario,
                                      const std::string& bus_address,
                                      std::vector<std::string> env = {}) {
  const std::string out = dir.path + "/child-" + scenario + ".log";
  env.push_back("QOR_SECRET_STORE_CHILD=" + scenario);
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_address);
  env.push_back("DISPLAY=");
  // The child is this same program limited to one test; its scenario and bus come through the
  // environment.
  const pid_t pid = spawn({self_exe(), "--gtest_filter=SecretStoreChild.Run"}, env, "/dev/null", out);
  if (pid <= 0) return {-1, "could not start the child"};
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal reports 128 plus the signal number, as a shell would.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), slurp(out)};
}

// Every operation must fail as unavailable, with `text_part` somewhere in its message and the
// written value nowhere in it. An empty `text_part` matches any message.
void expect_unavailable(SecretStore& store, std::string_view text_part) {
  auto r = store.read("refresh-token");
  auto w = store.write("refresh-token", "s3cret-v4lue");
  auto d = store.remove("refresh-token");
  ASSERT_FALSE(r.ok());
  ASSERT_FALSE(w.ok());
  ASSERT_FALSE(d.ok());
  for (const StoreError& e : {r.error(), w.error(), d.error()}) {
    EXPECT_EQ(e.kind, FailureKind::unavailable) << e.text;
    EXPECT_NE(e.text.find(text_part), std::string::npos) << e.text;
    EXPECT_EQ(e.text.find("s3cret-v4lue"), std::string::npos) << e.text;
  }
}

// The never-answering Secret Service: owns the name, drops every call.
GDBusMessage* drop_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
    // The filter owns the message it is given: it releases the message and returns null to drop
    // it, so the caller never gets a reply.
    g_object_unref(message);
    return nullptr;
  }
  return message;
}

TEST(SecretStoreChild, Run) {
  const char* scenario = std::getenv("QOR_SECRET_STORE_CHILD");
  if (!scenario) GTEST_SKIP() << "runs only as the child of the unavailable-store cases";
  const std::string s = scenario;
  if (s == "no-bus") {
    LibsecretStore store;
    expect_unavailable(store, "");
  } else if (s == "no-service") {
    LibsecretStore store;
    expect_unavailable(store, "org.freedesktop.secrets");
  } else if (s == "silent-service") {
    // The child itself owns org.freedesktop.secrets on the private bus and drops each call. The
    // store's 300 ms timeout must then end every operation.
    GError* error = nullptr;
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        std::getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_TRUE(c) << error->message;
    GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName",
                                              g_variant_new("(su)", "org.freedesktop.secrets", 0u),
                                              nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    ASSERT_TRUE(r) << error->message;
    g_variant_unref(r);
    g_dbus_connection_add_filter(c, drop_calls, nullptr, nullptr);
    LibsecretStore store(std::chrono::milliseconds(300));
    expect_unavailable(store, "did not answer within 300 milliseconds");
  } else if (s == "locked") {
    // The entry is written while the collection is still unlocked. The collection is then locked
    // through the service's own Lock method before the failures are checked.
    LibsecretStore store(std::chrono::seconds(10));
    ASSERT_TRUE(store.write("refresh-token", "before").ok());
    ASSERT_EQ(std::system("gdbus call --session --dest org.freedesktop.secrets "
                          "--object-path /org/freedesktop/secrets "
                          "--method org.freedesktop.Secret.Service.Lock "
                          "\"['/org/freedesktop/secrets/collection/login']\" >/dev/null"),
              0);
    // The keyring cannot ask for its password here: the collection stays
    // locked and the entry is neither read as missing nor changed.
    expect_unavailable(store, "");
  } else {
    FAIL() << "unknown scenario " << s;
  }
}

class UnavailableSecretStore : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!on_path("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
  }
  void expect_child_passes(const std::string& scenario, const std::string& address,
                           std::vector<std::string> env = {}) {
    // A skipped child also exits with 0, so the output must show one test that really passed.
    const auto [code, output] = run_child(dir, scenario, address, std::move(env));
    EXPECT_EQ(code, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
  }
  // Each test gets its own folder, removed with everything in it when the test ends.
  TempDir dir;
};

TEST_F(UnavailableSecretStore, NoSessionBus) {
  // Nothing listens on this socket, so the store finds no session bus at all.
  expect_child_passes("no-bus", "unix:path=" + dir.path + "/nothing-listens-here");
}

TEST_F(UnavailableSecretStore, NoSecretServiceOnTheBus) {
  PrivateBus bus(dir.path);
  ASSERT_TRUE(bus.up());
  expect_child_passes("no-service", bus.address());
}

TEST_F(UnavailableSecretStore, ServiceThatNeverAnswersTimesOut) {
  PrivateBus bus(dir.path);
  ASSERT_TRUE(bus.up());
  expect_child_passes("silent-service", bus.address());
}

TEST_F(UnavailableSecretStore, LockedCollectionThatCannotBeUnlocked) {
  if (!on_path("gnome-keyring-daemon") || !on_path("gdbus")) GTEST_SKIP() << "no gnome-keyring";
  PrivateBus bus(dir.path);
  ASSERT_TRUE(bus.up());
  const std::string home = dir.path + "/home";
  ::mkdir(home.c_str(), 0700);
  ::mkdir((home + "/run").c_str(), 0700);
  ::mkdir((home + "/data").c_str(), 0700);
  std::ofstream(dir.path + "/password") << "locked-test";
  // The keyring gets its own home, data and runtime folders, so it starts fresh and never touches
  // the user's keyring. The child gets the same environment, so it uses the same keyring.
  const std::vector<std::string> env = {
      "DBUS_SESSION_BUS_ADDRESS=" + bus.address(), "HOME=" + home,
      "XDG_DATA_HOME=" + home + "/data", "XDG_RUNTIME_DIR=" + home + "/run"};
  // With --unlock the daemon reads the password from stdin, here the password file, and creates or
  // unlocks its login collection with it.
  const pid_t keyring = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                              env, dir.path + "/password", dir.path + "/keyring.log");
  ASSERT_GT(keyring, 0);
  // The child starts only once the keyring owns its name on the bus. If it never does, the
  // keyring's log explains why.
  ASSERT_TRUE(bus.wait_for("org.freedesktop.secrets")) << slurp(dir.path + "/keyring.log");
  // The keyring is stopped only after the child has finished its checks.
  expect_child_passes("locked", bus.address(), env);
  ::kill(keyring, SIGTERM);
  ::waitpid(keyring, nullptr, 0);
}

}  // namespace
}  // namespace qor::secret_store
