// Updates: versions, the endpoint, the manifest, minisign signatures, and
// whole passes against a local HTTPS endpoint with a certificate authority
// of the test's own.

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <map>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <nlohmann/json.hpp>

#include "link_harness.hpp"
#include "loopback_http.hpp"
#include "minisign_signer.hpp"
#include "owned_folder.hpp"
#include "sidecar/vovi.hpp"
#include "updater/endpoint.hpp"
#include "updater/install.hpp"
#include "updater/manifest.hpp"
#include "updater/minisign.hpp"
#include "linux/updater/curl_options.hpp"
#include "updater/running_copy.hpp"
#include "shell/child_process.hpp"
#include "updater/update_task.hpp"
#include "updater/version.hpp"

namespace qor::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using qor::testing::eventually;
using qor::testing::LogLines;
using qor::testing::TestSigner;
using qor::testing::to_base64;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(UpdateVersion, SemanticOrder) {
  const std::tuple<const char*, const char*, int> cases[] = {
      {"1.1.5", "1.1.5", 0},         {"1.1.6", "1.1.5", 1},          {"1.10.0", "1.9.9", 1},
      {"2.0.0-rc.1", "2.0.0", -1},   {"2.0.0-rc.2", "2.0.0-rc.10", -1}, {"2.0.0-alpha", "2.0.0-1", 1},
      {"1.2.0+build.9", "1.2.0", 0}, {"1.2.0-a.b", "1.2.0-a", 1},
  };
  // Each tuple holds two versions and the expected sign of compare. Numeric prerelease identifiers
  // compare as numbers, so "rc.2" is below "rc.10" (2 < 10). An alphanumeric identifier ranks
  // above a numeric one, so "alpha" is above "1". Build metadata after '+' is ignored. With equal
  // leading fields, the longer prerelease list ranks higher. Any prerelease is below the plain
  // release.
  for (const auto& [a, b, want] : cases) EXPECT_EQ(Version::parse(a)->compare(*Version::parse(b)), want) << a << " " << b;
  // Refused forms: two parts, a leading zero, an empty prerelease, a prefix letter, four parts,
  // the empty string and a non-numeric part.
  for (const char* bad : {"1.2", "01.2.3", "1.2.3-", "v1.2.3", "1.2.3.4", "", "1.2.x"}) {
    EXPECT_FALSE(Version::parse(bad)) << bad;
  }
}

TEST(UpdateEndpoint, BuiltFromTheOrigin) {
  const std::string want = "https://app.qor.test/api/desktop/update/linux/x86_64/1.1.5";
  // These three origins differ only in how many slashes end them, and all must give the same URL.
  // So trailing slashes never double up before the fixed path and the version.
  for (const char* origin : {"https://app.qor.test", "https://app.qor.test/", "https://app.qor.test///"}) {
    EXPECT_EQ(update_endpoint(origin, "1.1.5").value(), want) << origin;
  }
  // A plain http origin still builds an endpoint here. Refusing it is left to the update pass, as
  // RefusedUpdatesNeverReachTheSlot expects.
  EXPECT_EQ(update_endpoint("http://127.0.0.1:4280", "1.1.5").value(),
            "http://127.0.0.1:4280/api/desktop/update/linux/x86_64/1.1.5");
  // An empty origin and a scheme with no host both fail as lacking a base. A space inside the host
  // fails as an invalid host. Every message starts with "bad update URL: ".
  EXPECT_EQ(update_endpoint("", "1.1.5").error(), "bad update URL: relative URL without a base");
  EXPECT_EQ(update_endpoint("https://", "1.1.5").error(), "bad update URL: relative URL without a base");
  EXPECT_EQ(update_endpoint("https://exa mple.test", "1.1.5").error(), "bad update URL: empty or invalid host");
  // The scheme check ignores letter case.
  EXPECT_TRUE(is_https("HTTPS://x.test/"));
  EXPECT_FALSE(is_https("http://x.test/"));
}

TEST(UpdateManifest, FieldsAndPlatforms) {
  const std::string sig = "c2ln";
  // A flat manifest with url and signature at its top level is taken whatever the installer kind
  // passed as the second argument. The offset date with fractional seconds is kept exactly as
  // sent.
  const auto ok = parse_manifest(
      R"({"version":"1.2.0","notes":"n","pub_date":"2026-12-01T10:00:00.5+01:00","url":"https://d/q","signature":"c2ln"})",
      "deb");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->url, "https://d/q");
  EXPECT_EQ(ok->pub_date, "2026-12-01T10:00:00.5+01:00");

  const auto typed = parse_manifest(
      R"({"version":"1.2.0","platforms":{"linux-x86_64-appimage":{"url":"https://d/a","signature":"s"},
          "linux-x86_64-deb":{"url":"https://d/d","signature":"s"}}})",
      "appimage");
  // With only kind-specific entries, the entry for the kind passed in is chosen.
  EXPECT_EQ(typed.value().url, "https://d/a");
  // The entry of the running copy's own kind before the plain one, which
  // may hold the other kind; the plain one when there is no such entry.
  const std::string both = R"({"version":"1.2.0","platforms":{"linux-x86_64-deb":{"url":"https://d/d","signature":"s"},
          "linux-x86_64":{"url":"https://d/p","signature":"s"}}})";
  EXPECT_EQ(parse_manifest(both, "deb").value().url, "https://d/d");
  EXPECT_EQ(parse_manifest(both, "appimage").value().url, "https://d/p");

  // Each pair is a response text and the exact error expected for it. The last two share one
  // generic message, so a bad version cannot be told apart from text that is not JSON by the error
  // alone.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"version":"1.2.0","signature":"s"})", "the `url` field was not set on the updater response"},
      {R"({"version":"1.2.0","url":"https://d/q"})", "the `signature` field was not set on the updater response"},
      {R"({"version":"1.2.0","pub_date":"yesterday","url":"u","signature":"s"})", "invalid value for `pub_date`: \"yesterday\""},
      {R"({"version":"1.2.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
       "the platform `linux-x86_64` was not found on the response `platforms` object"},
      {R"({"version":"one","url":"u","signature":"s"})", "Could not fetch a valid release JSON from the remote"},
      {"not json", "Could not fetch a valid release JSON from the remote"},
  };
  for (const auto& [text, failure] : refused) EXPECT_EQ(parse_manifest(text, "deb").error(), failure) << text;
  // The expectation is worked out per input. The first lacks a zone and is refused. The second has
  // month 13 and is refused. The third uses a space in place of 'T', ends with 'Z' and is
  // accepted.
  for (const char* date : {"2026-02-30T00:00:00", "2026-13-01T00:00:00Z", "2026-12-01 10:00:00Z"}) {
    EXPECT_EQ(is_rfc3339(date), std::string(date).ends_with("Z") && std::string(date).substr(5, 2) != "13") << date;
  }
}

TEST(Minisign, PrehashedLegacyWrongKeyAndTampering) {
  TestSigner signer, other;
  const std::string data = "the installer's bytes";
  // The default signature and the one made with false are the two forms the test's name gives, and
  // both must verify against the same key.
  EXPECT_TRUE(verify_minisign(signer.pubkey_base64(), signer.sign(data), data));
  EXPECT_TRUE(verify_minisign(signer.pubkey_base64(), signer.sign(data, false), data));
  EXPECT_EQ(verify_minisign(other.pubkey_base64(), signer.sign(data), data).error(),
            "The signature was created with a different key than the one provided");
  // Flipping the low bit of a single byte of the signed data must break verification.
  std::string flipped = data;
  flipped[3] ^= 1;
  EXPECT_EQ(verify_minisign(signer.pubkey_base64(), signer.sign(data), flipped).error(),
            "The signature verification failed");
  // The trusted comment swapped after signing.
  std::string file = *[&] {
    // Decodes the base64 signature file into raw text so its trusted comment can be edited. The
    // 4096-byte buffer is cut down to the decoded length n.
    std::string out(4096, '\0');
    std::size_t n = 0;
    const std::string b = signer.sign(data);
    sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), b.data(), b.size(), nullptr, &n,
                      nullptr, sodium_base64_VARIANT_ORIGINAL);
    out.resize(n);
    return std::optional<std::string>(out);
  }();
  // The replacement has the same length as the text it replaces, so only the trusted comment
  // changes. The signature over that comment must then fail even though the data itself is
  // untouched.
  file.replace(file.find("file:qor"), 8, "file:xyz");
  EXPECT_EQ(verify_minisign(signer.pubkey_base64(), to_base64(file), data).error(), "The signature verification failed");
  // A signature that is not base64 and a public key string that is not a valid key both fail; no
  // particular message is checked.
  EXPECT_FALSE(verify_minisign(signer.pubkey_base64(), "not base64!", data));
  EXPECT_FALSE(verify_minisign("bm90IGEga2V5", signer.sign(data), data));
}

// A local HTTPS endpoint with its own certificate authority.
class UpdateServer : public ::testing::Test {
 protected:
  UpdateServer() {
    dir = fs::temp_directory_path() / ("qor-update-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string d = dir.string();
    // The server certificate carries the address as an IP subjectAltName, because TLS clients
    // match an IP host against that field rather than the common name. Both certificates last two
    // days.
    const std::string commands =
        "cd " + d + " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
        "-subj /CN=qor-test-ca -keyout ca.key -out ca.pem 2>/dev/null && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=127.0.0.1 "
        "-keyout server.key -out server.csr 2>/dev/null && "
        "printf 'subjectAltName=IP:127.0.0.1' > san.ext && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile san.ext "
        "-out server.pem 2>/dev/null";
    EXPECT_EQ(std::system(commands.c_str()), 0);
    // An empty route table is written before the server starts, so the file named on its command
    // line already exists.
    routes = json::object();
    write_routes();
    auto child = shell::ChildProcess::start(
        rt.io.get_executor(),
        {QOR_TEST_NODE,
         {std::string(QOR_TEST_SOURCE_DIR) + "/update_server.mjs", d + "/server.pem", d + "/server.key",
          d + "/routes.json", d + "/requests.log"},
         {}});
    server = child.value();
    std::array<char, 64> buf{};
    // The server's first output is its port. The last byte read is dropped as the line end, and a
    // read of zero bytes leaves the port empty.
    const std::size_t n = rt.await(server->read_stdout(buf));
    origin = "https://127.0.0.1:" + std::string(buf.data(), n > 0 ? n - 1 : 0);
  }
  // The server is killed and vovi and the runtime are stopped before the folder holding the
  // certificates, routes and log is removed.
  ~UpdateServer() override {
    server->kill();
    vovi.stop();
    rt.stop();
    fs::remove_all(dir);
  }

  // Tests call this after each change to routes, because the server is only given the file, not
  // the in-memory table.
  void write_routes() { std::ofstream(dir / "routes.json") << routes.dump(); }
  int requests() const {
    // Each request is one line of the server's log. A log not yet written reads as empty, so the
    // count is 0.
    const std::string log = read_file(dir / "requests.log");
    return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
  }
  std::string endpoint_path() const { return "/api/desktop/update/linux/x86_64/1.1.5"; }

  // The endpoint offers `version`, its file signed by `by`.
  void offer(const std::string& version, const TestSigner& by, const std::string& bytes) {
    // The answer has only the generic linux-x86_64 entry, which parse_manifest falls back to for
    // the "appimage" kind that deps() reports. The file is served from base64 so that any bytes
    // survive JSON.
    routes[endpoint_path()] = {{"status", 200},
                               {"body", json{{"version", version},
                                             {"pub_date", "2026-12-01T10:00:00Z"},
                                             {"platforms",
                                              {{"linux-x86_64",
                                                {{"url", origin + "/files/qor.AppImage"}, {"signature", by.sign(bytes)}}}}}}
                                            .dump()}};
    routes["/files/qor.AppImage"] = {{"status", 200}, {"type", "application/octet-stream"}, {"body64", to_base64(bytes)}};
    write_routes();
  }

  // Gathers what one pass needs: the shared slot, and an origin function that returns the
  // fixture's origin unless another is given. It also sets the signer's public key, running
  // version 1.1.5 and kind "appimage", HTTP options pointing at the test authority's certificate,
  // the pool executor, and a callback that counts offers.
  UpdateDeps deps(std::string use_origin = {}) {
    HttpOptions http;
    http.ca_file = (dir / "ca.pem").string();
    return UpdateDeps{slot, [o = use_origin.empty() ? origin : use_origin] { return o; }, signer.pubkey_base64(),
                      "1.1.5", "appimage", http, rt.pool.get_executor(), [this] { ++offered; }};
  }

  // Declared first so it is destroyed last, after the server process and vovi that were started on
  // its executors.
  testing::Runtime rt;
  fs::path dir;
  json routes;
  std::shared_ptr<shell::ChildProcess> server;
  std::string origin;
  TestSigner signer;
  UpdateSlot slot;
  sidecar::Vovi vovi;
  int offered = 0;
};

TEST_F(UpdateServer, NoUpdateAnEqualVersionAndANewerOne) {
  LogLines log;
  // A 204 answer means no update. The pass still succeeds after one request, logged with its
  // method, path and the type asked for.
  routes[endpoint_path()] = {{"status", 204}};
  write_routes();
  EXPECT_TRUE(run_pass(deps()));
  EXPECT_EQ(requests(), 1);
  EXPECT_EQ(read_file(dir / "requests.log"), "GET " + endpoint_path() + " application/json\n");

  // An equal version and an older one are both passed over. Neither fills the slot or logs any
  // line starting with "update ".
  offer("1.1.5", signer, "same");
  EXPECT_TRUE(run_pass(deps()));
  offer("1.0.0", signer, "older");
  EXPECT_TRUE(run_pass(deps()));
  EXPECT_FALSE(slot.pending_version());
  EXPECT_EQ(log.count("update "), 0);

  offer("1.2.0", signer, "new installer");
  // An origin ending in "//" still reaches the same endpoint. The verified download fills the slot
  // with 1.2.0 and calls the offer callback exactly once.
  ASSERT_TRUE(run_pass(deps(origin + "//")));
  EXPECT_EQ(slot.pending_version(), "1.2.0");
  EXPECT_EQ(offered, 1);
  EXPECT_EQ(log.count("update 1.2.0 found; downloading"), 1);
  EXPECT_EQ(log.count("update 1.2.0 downloaded and verified; offering it in the tray"), 1);

  // While it waits, no pass asks again.
  const int before = requests();
  // With an update already waiting in the slot, a pass succeeds without sending any request.
  EXPECT_TRUE(run_pass(deps()));
  EXPECT_EQ(requests(), before);
}

TEST_F(UpdateServer, RefusedUpdatesNeverReachTheSlot) {
  TestSigner stranger;
  offer("1.2.0", stranger, "bytes");
  // Cases in order: a stranger's key, altered bytes, a 404 download, a 500 endpoint, a missing
  // signature, a plain http origin and an unknown authority. Each leaves the slot empty and the
  // offer count at 0.
  EXPECT_EQ(run_pass(deps()).error(), "The signature was created with a different key than the one provided");

  offer("1.2.0", signer, "bytes");
  // The new body has the same length with one letter changed, so only the signature check can
  // catch it.
  routes["/files/qor.AppImage"]["body64"] = to_base64("bytez");
  write_routes();
  EXPECT_EQ(run_pass(deps()).error(), "The signature verification failed");

  routes["/files/qor.AppImage"] = {{"status", 404}};
  write_routes();
  EXPECT_EQ(run_pass(deps()).error(), "Download request failed with status: 404");

  routes[endpoint_path()] = {{"status", 500}};
  write_routes();
  EXPECT_EQ(run_pass(deps()).error(), "Could not fetch a valid release JSON from the remote");

  routes[endpoint_path()] = {{"status", 200}, {"body", R"({"version":"1.2.0","url":"x"})"}};
  write_routes();
  EXPECT_EQ(run_pass(deps()).error(), "the `signature` field was not set on the updater response");

  EXPECT_EQ(run_pass(deps("http://127.0.0.1:4280")).error(),
            "The configured updater endpoint must use a secure protocol like `https`.");
  // Without the test's authority the server is not trusted.
  auto untrusted = deps();
  untrusted.http.ca_file.reset();
  EXPECT_FALSE(run_pass(untrusted));
  EXPECT_FALSE(slot.pending_version());
  EXPECT_EQ(offered, 0);
}

TEST_F(UpdateServer, RedirectsStayOnHttpsAndAnswersStayBounded) {
  routes["/moved"] = {{"status", 302}, {"location", "/files/here"}};
  routes["/files/here"] = {{"status", 200}, {"type", "text/plain"}, {"body", "here"}};
  testing::LoopbackHttp plain;
  plain.page("/files/here", "here", "text/plain");
  routes["/plain"] = {{"status", 301}, {"location", plain.origin() + "/files/here"}};
  routes["/loop"] = {{"status", 307}, {"location", "/loop"}};
  write_routes();
  HttpOptions http = deps().http;
  // A relative redirect that stays on the HTTPS origin is followed to a 200 answer.
  const auto moved = http_get(origin + "/moved", "text/plain", http);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->status, 200);
  EXPECT_EQ(moved->body, "here");
  // The failure texts are the HTTP library's own.
  EXPECT_FALSE(http_get(origin + "/plain", "text/plain", http));
  // The redirect to a plain http origin must fail before the plain server receives any request.
  EXPECT_FALSE(plain.was_requested("/files/here")) << "a redirect left https";
  // A route that redirects to itself must end in failure rather than loop forever.
  EXPECT_FALSE(http_get(origin + "/loop", "text/plain", http));
  // "here" is 4 bytes, one more than the limit of 3, so the answer is refused with a message
  // naming the limit.
  http.max_body = 3;
  EXPECT_EQ(http_get(origin + "/files/here", "text/plain", http).error(), "the answer is larger than 3 bytes");
}

// A listener on 127.0.0.1 that takes connections and never answers; or,
// with a body, answers with it one byte every 200 ms.
class SlowServer {
 public:
  explicit SlowServer(std::string body = {}) : body_(std::move(body)) {
    fd_ = testing::listen_on_loopback(port_);
    // Only a server with a body starts a thread. Without one, connections wait in the listen
    // backlog and never get an answer.
    if (!body_.empty()) thread_ = std::thread([this] { trickle(); });
  }
  ~SlowServer() {
    // Setting stop_ and shutting down the listening socket make a thread blocked in accept4
    // return, so join cannot hang. stop_ also ends the byte loop between sends.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  std::string address(const char* scheme) const { return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_); }

 private:
  void trickle() {
    // Serves exactly one connection, and returns quietly if accept fails because the destructor
    // shut the socket.
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                             std::to_string(body_.size()) + "\r\n\r\n";
    // MSG_NOSIGNAL turns a closed peer into a failed send rather than a SIGPIPE, and that failure
    // ends the loop. A 100-byte body takes 20 seconds.
    bool open = ::send(c, head.data(), head.size(), MSG_NOSIGNAL) > 0;
    for (std::size_t i = 0; open && !stop_ && i < body_.size(); ++i) {
      std::this_thread::sleep_for(200ms);
      open = ::send(c, body_.data() + i, 1, MSG_NOSIGNAL) == 1;
    }
    ::close(c);
  }
  std::string body_;
  int fd_ = -1;
  int port_ = 0;
  // Atomic because the destructor writes it on one thread while trickle reads it on another.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(UpdateServer, TransfersEndByTheirDeadlineAndDownloadOnlyOverHttps) {
  // A body trickling in at five bytes a second never trips the stall limit.
  SlowServer trickling(std::string(100, 'x'));
  HttpOptions http = deps().http;
  // Sending 100 bytes at 5 bytes a second takes 20 s, so only the 1 s overall deadline can end the
  // transfer, and the error must say "timed out".
  http.deadline = 1s;
  const auto slow = http_get(trickling.address("http") + "/file", "text/plain", http);
  ASSERT_FALSE(slow) << "the whole body came";
  EXPECT_NE(slow.error().find("timed out"), std::string::npos) << slow.error();

  // An installer offered over plain http is not fetched.
  testing::LoopbackHttp plain;
  plain.page("/qor.AppImage", "bytes", "application/octet-stream");
  // A flat manifest whose signature is valid for the served bytes, so the plain http scheme of its
  // url is the only reason left to refuse it.
  routes[endpoint_path()] = {{"status", 200},
                             {"body", json{{"version", "1.2.0"},
                                           {"url", plain.origin() + "/qor.AppImage"},
                                           {"signature", signer.sign("bytes")}}
                                          .dump()}};
  write_routes();
  EXPECT_EQ(run_pass(deps()).error(),
            "the update download URL " + plain.origin() + "/qor.AppImage does not use the `https` protocol");
  EXPECT_FALSE(plain.was_requested("/qor.AppImage"));
  EXPECT_FALSE(slot.pending_version());
}

TEST(UpdateTransfer, AnOptionLibcurlRefusesStopsTheRequest) {
  std::vector<std::string> set;
  // The setter stands in for libcurl and refuses only the redirect-protocols option, recording
  // every option it accepts.
  const auto setter = [&](CURLoption id, auto) {
    if (id == CURLOPT_REDIR_PROTOCOLS_STR) return CURLE_UNKNOWN_OPTION;
    set.push_back(std::to_string(static_cast<int>(id)));
    return CURLE_OK;
  };
  const auto reason = [](CURLcode) { return std::string("An unknown option was passed in to libcurl"); };
  // Options are applied in order. The error names the refused option's label and the reason
  // function's text, and the third option is never tried, so set holds only the first.
  const Status s = set_options(setter, reason,
                               {{CURLOPT_PROTOCOLS_STR, "https", "PROTOCOLS_STR"},
                                {CURLOPT_REDIR_PROTOCOLS_STR, "https", "REDIR_PROTOCOLS_STR"},
                                {CURLOPT_MAXREDIRS, 10L, "MAXREDIRS"}});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "libcurl refused the option REDIR_PROTOCOLS_STR: An unknown option was passed in to libcurl");
  EXPECT_EQ(set.size(), 1u) << "nothing is set after a refusal";
}

TEST_F(UpdateServer, AFailedOrStalledCheckLeavesTheNextOnSchedule) {
  LogLines log;
  // An endpoint that takes the connection and never answers.
  SlowServer silent;
  auto d = deps();
  // Each check against the silent server can last at most 300 ms.
  d.http.deadline = 300ms;
  auto calls = std::make_shared<std::atomic<int>>(0);
  // The first call to the origin function throws, and every later call returns the silent server's
  // address, where the TLS handshake never finishes.
  d.origin = [calls, o = silent.address("https")] {
    if (calls->fetch_add(1) == 0) throw std::runtime_error("the origin could not be read");
    return o;
  };
  // The first value of the pair is the wait before the first check and the second the wait between
  // checks, as TheTaskWaitsFirst shows. Three logged failures within 5 s show the task goes on
  // after both a throw and a stalled transfer.
  asio::co_spawn(rt.io, run_update_task(d, {50ms, 400ms}), asio::detached);
  ASSERT_TRUE(eventually([&] { return log.count("update check: ") >= 3; }, 5s)) << log.count("update check: ");
  EXPECT_EQ(log.count("update check: the origin could not be read"), 1);
}

bool libcurl_mapped() {
  // Scans this process's memory map for any mapped file whose path contains "/libcurl".
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find("/libcurl") != std::string::npos) return true;
  return false;
}

TEST_F(UpdateServer, LibcurlIsInTheProcessOnlyWhileRequestsRun) {
  routes["/files/here"] = {{"status", 200}, {"type", "text/plain"}, {"body", "here"}};
  write_routes();
  // The check runs first, so libcurl being loaded before the request fails the test at once
  // instead of hiding a later unload.
  ASSERT_FALSE(libcurl_mapped()) << "libcurl was loaded before any request";
  const auto got = http_get(origin + "/files/here", "text/plain", deps().http);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->body, "here");
  EXPECT_FALSE(libcurl_mapped()) << "libcurl stayed after the request";
}

TEST_F(UpdateServer, TheTaskWaitsFirstThenPassesUntilAnUpdateWaits) {
  LogLines log;
  routes[endpoint_path()] = {{"status", 500}};
  write_routes();
  // Nothing may be requested within 150 ms, half of the 300 ms first wait. After that, checks
  // every 100 ms fail against the 500 answer until 1.3.0 is offered.
  asio::co_spawn(rt.io, run_update_task(deps(), {300ms, 100ms}), asio::detached);
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(requests(), 0) << "nothing before the first wait is over";
  ASSERT_TRUE(eventually([&] { return requests() >= 2; }));
  EXPECT_GE(log.count("update check: Could not fetch a valid release JSON from the remote"), 1);
  offer("1.3.0", signer, "newest");
  ASSERT_TRUE(eventually([&] { return slot.pending_version().has_value(); }));
  const int settled = requests();
  // 400 ms covers four intervals, and none of them may send a request while 1.3.0 waits in the
  // slot.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(requests(), settled) << "no request while an update waits";
}

TEST_F(UpdateServer, InstallTakesTheUpdateOnceAndAFailureKeepsTheHostRunning) {
  LogLines log;
  // A child that discards its input gives vovi a running process, so the test can tell that
  // install_pending stops it.
  auto sink = shell::ChildProcess::start(rt.io.get_executor(), {"/bin/sh", {"-c", "cat >/dev/null"}, {}});
  vovi.fill(sink.value());
  slot.store({Manifest{"1.2.0", {}, {}, "u", "s"}, "bytes"});
  int exits = 0;
  int installs = 0;
  auto failing = [&](const ReadyUpdate&) -> Result<Installed> {
    ++installs;
    return fail("no application is associated with the installer");
  };
  // The first call empties the slot, so the second finds nothing and never calls the installer. A
  // failed install logs its reason and never calls the exit callback.
  install_pending(slot, vovi, failing, [&] { ++exits; });
  install_pending(slot, vovi, failing, [&] { ++exits; });
  EXPECT_EQ(installs, 1) << "the second choice finds the slot empty";
  EXPECT_EQ(exits, 0);
  EXPECT_EQ(log.count("installing update 1.2.0"), 1);
  EXPECT_EQ(log.count("update 1.2.0 did not install: no application is associated with the installer"), 1);
  // vovi is stopped before the installer runs, even when the install then fails.
  EXPECT_EQ(vovi.send_body("{}").error(), "vovi is not running") << "vovi was stopped first";
  EXPECT_FALSE(slot.pending_version());

  // A package handed to the system's installer: the user may still cancel
  // there, so this copy goes on.
  slot.store({Manifest{"1.2.1", {}, {}, "u", "s"}, "bytes"});
  // Handing the package to the system installer keeps this copy running. Only new_copy_started
  // calls the exit callback, once.
  install_pending(slot, vovi, [](const ReadyUpdate&) -> Result<Installed> { return Installed::handed_to_installer; },
                  [&] { ++exits; });
  EXPECT_EQ(exits, 0);
  EXPECT_EQ(log.count("update 1.2.1 handed to the system's installer"), 1);

  slot.store({Manifest{"1.2.2", {}, {}, "u", "s"}, "bytes"});
  install_pending(slot, vovi, [](const ReadyUpdate&) -> Result<Installed> { return Installed::new_copy_started; },
                  [&] { ++exits; });
  EXPECT_EQ(exits, 1);
}

// The test's stand-in for a new release: an ELF program marked as a type-2
// AppImage.
std::string fake_appimage() {
  std::string bytes = read_file(QOR_TEST_FAKE_APPIMAGE);
  // Writes the three-byte type-2 mark at offset 8 of the ELF header, where the AppImage format
  // keeps it. The length is given explicitly because the text holds a non-printing byte.
  bytes.replace(8, 3, std::string("AI\x02", 3));
  return bytes;
}

// "NAME=value" lines of a note the stand-in wrote.
std::vector<std::string> note_lines(const fs::path& note) {
  std::vector<std::string> out;
  // Splits the note into lines. A missing note gives no lines.
  std::istringstream in(read_file(note));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(UpdateInstall, OnlyACopyRunningInsideItsAppImageIsOne) {
  // Builds a lookup from a fixed map, so running_appimage can be tested without touching the real
  // environment.
  const auto env = [](std::map<std::string, std::string> vars) {
    return [vars](const char* name) -> std::optional<std::string> {
      const auto it = vars.find(name);
      return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
  };
  // The executable's folder lies inside the APPDIR given, so the APPIMAGE path is reported as the
  // running copy.
  const auto in = fs::path("/tmp/.mount_qorAb12/usr/bin");
  EXPECT_EQ(running_appimage(env({{"APPIMAGE", "/home/u/qor.AppImage"}, {"APPDIR", "/tmp/.mount_qorAb12"}}), in),
            fs::path("/home/u/qor.AppImage"));
  // Another AppImage's variables, inherited by a packaged copy.
  EXPECT_EQ(running_appimage(env({{"APPIMAGE", "/home/u/term.AppImage"}, {"APPDIR", "/tmp/.mount_term"}}),
                             "/usr/lib/qor-desktop"),
            std::nullopt);
  // "/tmp/.mount_qor" is only a text prefix of the folder, not a parent of it, so the match must
  // go by whole path parts.
  EXPECT_EQ(running_appimage(env({{"APPIMAGE", "/home/u/term.AppImage"}, {"APPDIR", "/tmp/.mount_qor"}}), in),
            std::nullopt)
      << "a folder whose name only begins with APPDIR";
  // Missing APPIMAGE, missing APPDIR, or a relative APPIMAGE path each give no AppImage.
  EXPECT_EQ(running_appimage(env({{"APPIMAGE", "/home/u/qor.AppImage"}}), in), std::nullopt);
  EXPECT_EQ(running_appimage(env({{"APPDIR", "/tmp/.mount_qorAb12"}}), in), std::nullopt);
  EXPECT_EQ(running_appimage(env({{"APPIMAGE", "qor.AppImage"}, {"APPDIR", "/tmp/.mount_qorAb12"}}), in), std::nullopt);

  // Only the marked ELF file counts. The same file without its mark and a shell script do not.
  EXPECT_TRUE(is_appimage(fake_appimage()));
  EXPECT_FALSE(is_appimage(read_file(QOR_TEST_FAKE_APPIMAGE))) << "an ELF file without the AppImage mark";
  EXPECT_FALSE(is_appimage("#!/bin/sh\necho hello\n"));
  // An ar archive whose first member is debian-binary is a Debian package. One whose first member
  // has any other name is not, nor is an AppImage.
  EXPECT_TRUE(is_debian_package("!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n"
                                "control.tar.xz  "));
  EXPECT_FALSE(is_debian_package("!<arch>\nlibfoo.o/       1700000000  0     0     100644  4         `\n2.0\n"
                                 "control.tar.xz  "));
  EXPECT_FALSE(is_debian_package(fake_appimage()));
}

TEST(UpdateInstall, AnAppImageIsReplacedWholeByAnAppImageAndStartedWithoutTheOldRuntime) {
  const fs::path dir = testing::owned_folder("qor-appimage");
  // The test is skipped when no folder outside the temporary ones can be written.
  if (dir.empty()) GTEST_SKIP() << "no folder outside the temporary ones to write to";
  const fs::path running = dir / "qor.AppImage";
  const std::string old_bytes = "the running copy";
  std::ofstream(running) << old_bytes;
  // The environment is set as if this binary ran inside an AppImage mounted at its own folder.
  // LD_LIBRARY_PATH mixes the runtime's library folder with an entry that must survive.
  const std::string appdir = shell::executable_dir().string();
  const std::string kept_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ::setenv("APPIMAGE", running.c_str(), 1);
  ::setenv("APPDIR", appdir.c_str(), 1);
  ::setenv("LD_LIBRARY_PATH", (appdir + "/usr/lib:/opt/keep/lib").c_str(), 1);
  ::setenv("QOR_TEST_APPIMAGE_NOTE", (dir / "note").c_str(), 1);
  const auto restore = [&] {
    for (const char* v : {"APPIMAGE", "APPDIR", "LD_LIBRARY_PATH", "QOR_TEST_APPIMAGE_NOTE"}) ::unsetenv(v);
  };
  // With those variables, the running copy's kind is "appimage".
  EXPECT_EQ(running_installer(), "appimage");

  // Bytes of another kind never replace the running copy.
  int stepped_aside = 0;
  // A shell script and an unmarked ELF are both refused. The old file stays as it was and the
  // step-aside callback is never called.
  for (const std::string wrong : {std::string("#!/bin/sh\necho hello\n"), read_file(QOR_TEST_FAKE_APPIMAGE)}) {
    const auto refused = platform::install({Manifest{"1.2.0", {}, {}, "u", "s"}, wrong}, [&] { ++stepped_aside; });
    EXPECT_EQ(refused.error(), "the downloaded file is not an AppImage");
  }
  EXPECT_EQ(read_file(running), old_bytes);
  EXPECT_EQ(stepped_aside, 0);

  // Nor does anything replace a copy in a folder others could change.
  fs::permissions(dir, fs::perms::group_write, fs::perm_options::add);
  const auto shared = platform::install({Manifest{"1.2.0", {}, {}, "u", "s"}, fake_appimage()}, [&] { ++stepped_aside; });
  ASSERT_FALSE(shared);
  EXPECT_NE(shared.error().find("others can write to or own"), std::string::npos) << shared.error();
  EXPECT_EQ(read_file(running), old_bytes);
  EXPECT_EQ(stepped_aside, 0);
  fs::permissions(dir, fs::perms::group_write, fs::perm_options::remove);

  // The host steps aside only once the new copy is whole, and before it runs.
  const std::string fresh = fake_appimage();
  // The callback checks that the file is already fully replaced and that the new copy has not yet
  // written its note, so the host steps aside in between.
  const auto s = platform::install({Manifest{"1.2.0", {}, {}, "u", "s"}, fresh}, [&] {
    ++stepped_aside;
    EXPECT_EQ(read_file(running), fresh);
    EXPECT_FALSE(fs::exists(dir / "note"));
  });
  // The variables are restored before the assertions, so a failing ASSERT cannot leave them set
  // for later tests.
  restore();
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(*s, Installed::new_copy_started);
  EXPECT_EQ(stepped_aside, 1);
  // The new file must be executable by its owner.
  EXPECT_TRUE((fs::status(running).permissions() & fs::perms::owner_exec) != fs::perms::none);
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "note"); }));
  // The new copy starts with none of the old runtime's variables or libraries.
  const auto env = note_lines(dir / "note");
  for (const auto& line : env) {
    EXPECT_FALSE(line.starts_with("APPIMAGE=") || line.starts_with("APPDIR=")) << line;
  }
  EXPECT_NE(std::find(env.begin(), env.end(), "LD_LIBRARY_PATH=/opt/keep/lib"), env.end());
  if (!kept_path.empty()) EXPECT_NE(std::find(env.begin(), env.end(), "PATH=" + kept_path), env.end());
  // Exactly two entries remain, the AppImage and the note, so no temporary copy is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2) << "no stray copy left";
  // With the variables cleared, the running kind falls back to "deb".
  EXPECT_EQ(running_installer(), "deb");
  fs::remove_all(dir);
}

TEST(UpdateInstall, APackageCopyHandsOverOnlyAPackage) {
  // APPIMAGE without this program inside APPDIR: another AppImage's.
  ::setenv("APPIMAGE", "/tmp/other.AppImage", 1);
  ::setenv("APPDIR", "/tmp/.mount_other", 1);
  // These variables name another AppImage that does not contain this binary, so the copy counts as
  // a package.
  EXPECT_EQ(running_installer(), "deb");
  // A package copy refuses AppImage bytes without calling any step-aside callback, and nothing is
  // written at the other AppImage's path.
  const auto refused = platform::install({Manifest{"1.2.0", {}, {}, "u", "s"}, fake_appimage()}, {});
  ::unsetenv("APPIMAGE");
  ::unsetenv("APPDIR");
  EXPECT_EQ(refused.error(), "the downloaded file is not a Debian package");
  EXPECT_FALSE(fs::exists("/tmp/other.AppImage"));
}

}  // namespace
}  // namespace qor::updater
