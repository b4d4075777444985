// The Windows update client's own parts: its requests through WinHTTP against
// a small server on 127.0.0.1 (its limits and its redirects), the installer
// taken out of a download, and the words for an installer that cannot start.

#include <winsock2.h>
#include <ws2tcpip.h>
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "updater/http.hpp"
#include "updater/installer_file.hpp"
#include "windows/updater/start_failure.hpp"

namespace qor::updater {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Answers each connection with a handler that writes to the socket as it
// likes; keeps the request lines it saw.
class Server {
 public:
  using Handler = std::function<void(SOCKET, const std::string& path)>;

  // Binding with port 0 lets the system choose a free loopback port, which getsockname then reads
  // back into port_. The thread starts last so that url() is correct before any connection can
  // arrive.
  explicit Server(Handler handler) : handler_(std::move(handler)) {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 8);
    int len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // stop_ is set first so a handler waiting in pause returns. Closing the listener makes the
  // blocked accept fail and end serve(). Joining before either step would hang.
  ~Server() {
    stop_ = true;
    ::closesocket(listener_);
    thread_.join();
    ::WSACleanup();
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // The list is copied under the lock because serve() appends to it on its own thread.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  bool stopping() const { return stop_; }

 private:
  // Connections are served one at a time. The head is read a byte at a time up to the blank line,
  // so no body bytes are taken. The path is the request line's middle word: "GET /api/x HTTP/1.1"
  // has spaces at 3 and 10, giving "/api/x". SD_SEND marks the end of a body for answers without a
  // length.
  void serve() {
    while (!stop_) {
      SOCKET s = ::accept(listener_, nullptr, nullptr);
      // This is the normal exit once the destructor has closed the listener.
      if (s == INVALID_SOCKET) return;
      std::string head;
      char c;
      while (head.find("\r\n\r\n") == std::string::npos && ::recv(s, &c, 1, 0) == 1) head.push_back(c);
      const auto first = head.substr(0, head.find("\r\n"));
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(head);
      }
      const auto path_start = first.find(' ') + 1;
      handler_(s, first.substr(path_start, first.find(' ', path_start) - path_start));
      ::shutdown(s, SD_SEND);
      ::closesocket(s);
    }
  }

  Handler handler_;
  SOCKET listener_ = INVALID_SOCKET;
  unsigned short port_ = 0;
  // Written by the test thread and read by handlers on the serve thread through stopping().
  std::atomic<bool> stop_{false};
  // Declared mutable so the const requests() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// Partial sends and errors are ignored; the answers here are small.
void send_text(SOCKET s, const std::string& text) { ::send(s, text.data(), static_cast<int>(text.size()), 0); }

// Waits up to `d`, or less when the server is going away.
void pause(const Server* server, std::chrono::milliseconds d) {
  // Polling every 20 ms lets a handler in a 10 s wait end within about 20 ms of the server's
  // destruction.
  const auto until = Clock::now() + d;
  while (Clock::now() < until && !server->stopping()) std::this_thread::sleep_for(20ms);
}

// The request head is checked too, which shows that the path and the Accept value reach the wire
// unchanged.
TEST(WinHttpClient, GivesStatusAndBodyAndSendsTheAcceptHeader) {
  Server server([](SOCKET s, const std::string&) {
    send_text(s, "HTTP/1.1 200 OK\r\nContent-Length: 11\r\nConnection: close\r\n\r\n{\"a\":\"b\"} ");
  });
  auto r = http_get(server.url("/api/x"), "application/json", {});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "{\"a\":\"b\"} ");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_NE(server.requests()[0].find("GET /api/x HTTP/1.1"), std::string::npos);
  EXPECT_NE(server.requests()[0].find("Accept: application/json"), std::string::npos);
}

// Servers that would hold the update task: each ends within its limit.
TEST(WinHttpClient, AStalledOrTricklingBodyEndsAtItsLimit) {
  struct Case {
    const char* name;
    bool trickle;
    const char* error;
    std::chrono::milliseconds at_least, at_most;
  };
  // Stalled sends "start" and then nothing, so the 1 s stall limit ends it. Trickling sends a byte
  // every 200 ms, which never stalls 1 s but never reaches 100000 bytes, so the 3 s deadline ends
  // it. The bounds allow for timer slack on a busy machine.
  for (const Case& c : {Case{"stalled", false, "the server sent nothing for 1 s", 900ms, 4s},
                        Case{"trickling", true, "the request took longer than 3 s", 2900ms, 6s}}) {
    // The handler needs the server it belongs to, which only exists after construction. It is
    // captured by reference and set before any request, since handlers run only on a connection.
    Server* self = nullptr;
    Server server([&self, trickle = c.trickle](SOCKET s, const std::string&) {
      send_text(s, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\nstart");
      // Checking stopping() lets the destructor's join finish quickly; otherwise the stalled
      // handler would keep waiting 10 s per round.
      for (int i = 0; i < 100 && !self->stopping(); ++i) {
        pause(self, trickle ? 200ms : 10s);
        if (trickle) send_text(s, "x");
      }
    });
    self = &server;
    HttpOptions options;
    options.stall_limit = 1s;
    options.deadline = 3s;
    const auto started = Clock::now();
    auto r = http_get(server.url("/installer.exe"), "application/octet-stream", options);
    const auto took = Clock::now() - started;
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    EXPECT_GE(took, c.at_least) << c.name;
    EXPECT_LE(took, c.at_most) << c.name;
  }
}

// "/said" is refused from its Content-Length of 2000, and "/sent" only by counting bytes as they
// come; both must give the same words.
TEST(WinHttpClient, RefusesABodyLargerThanItsLimit) {
  Server server([](SOCKET s, const std::string& path) {
    const std::string body(2000, 'x');
    // One answer says its length, the other only sends.
    send_text(s, "HTTP/1.1 200 OK\r\n" + std::string(path == "/said" ? "Content-Length: 2000\r\n" : "") +
                     "Connection: close\r\n\r\n" + body);
  });
  HttpOptions options;
  options.max_body = 1000;
  for (const char* path : {"/said", "/sent"}) {
    auto r = http_get(server.url(path), "application/octet-stream", options);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error(), "the answer is larger than 1000 bytes") << path;
  }
}

// A redirect is followed only to https: an address, or a path taken against
// an http address, is refused before anything is asked of it.
TEST(WinHttpClient, RefusesARedirectThatLeavesHttps) {
  Server* self = nullptr;
  Server server([&self](SOCKET s, const std::string& path) {
    const std::string to = path == "/absolute" ? self->url("/next") : "/next";
    send_text(s, "HTTP/1.1 302 Found\r\nLocation: " + to + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  });
  self = &server;
  for (const char* path : {"/absolute", "/relative"}) {
    auto r = http_get(server.url(path), "application/json", {});
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error(), "the redirect to " + server.url("/next") + " does not use https") << path;
  }
  // No request line mentions /next, and there are exactly two requests, one per path, so the
  // redirect was never followed.
  for (const auto& request : server.requests()) EXPECT_EQ(request.find("/next"), std::string::npos) << request;
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(WinHttpClient, NamesAServerThatIsNotThere) {
  // Binding and then closing a socket yields a loopback port with nothing listening, so the
  // connection is refused.
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  ::closesocket(s);
  auto r = http_get("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/", "application/json", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "could not connect to the server");
}

// A zip archive as a release might ship it: entries stored or deflated.
struct ZipEntry {
  std::string name;
  std::string bytes;
  bool deflate = false;
};

// Writes the low n bytes of v least significant first, so le(0x1234, 2) gives "\x34\x12".
std::string le(std::uint32_t v, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return out;
}

// Each entry gets a local header and its data. The central directory repeats the same fields plus
// each local header's offset. The end record gives the entry count, the directory's size and its
// offset, which is body.size().
std::string zip(const std::vector<ZipEntry>& entries) {
  std::string body, directory;
  for (const auto& e : entries) {
    std::string packed = e.bytes;
    if (e.deflate) {
      z_stream z{};
      // The negative window size makes raw deflate with no zlib header, as zip method 8 expects.
      // deflateBound sizes the output so that one Z_FINISH call completes.
      deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
      packed.assign(deflateBound(&z, static_cast<uLong>(e.bytes.size())), '\0');
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(e.bytes.data()));
      z.avail_in = static_cast<uInt>(e.bytes.size());
      z.next_out = reinterpret_cast<Bytef*>(packed.data());
      z.avail_out = static_cast<uInt>(packed.size());
      deflate(&z, Z_FINISH);
      packed.resize(z.total_out);
      deflateEnd(&z);
    }
    // The CRC covers the unpacked bytes, and the archive reader checks against it.
    const auto crc = static_cast<std::uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(e.bytes.data()), static_cast<uInt>(e.bytes.size())));
    // These 16 bytes are shared by the local and central records: CRC, packed size, unpacked size,
    // name length, and a zero extra-field length.
    const std::string sizes = le(crc, 4) + le(static_cast<std::uint32_t>(packed.size()), 4) +
                              le(static_cast<std::uint32_t>(e.bytes.size()), 4) +
                              le(static_cast<std::uint32_t>(e.name.size()), 2) + le(0, 2);
    const std::uint32_t offset = static_cast<std::uint32_t>(body.size());
    const std::string method = le(e.deflate ? 8 : 0, 2);
    body += le(0x04034b50, 4) + le(20, 2) + le(0, 2) + method + le(0, 4) + sizes + e.name + packed;
    // After method and zero time come sizes, then zero comment length, disk, internal and external
    // attributes, and finally the local header's offset.
    directory += le(0x02014b50, 4) + le(20, 2) + le(20, 2) + le(0, 2) + method + le(0, 4) + sizes + le(0, 2) +
                 le(0, 2) + le(0, 2) + le(0, 4) + le(offset, 4) + e.name;
  }
  return body + directory + le(0x06054b50, 4) + le(0, 4) + le(static_cast<std::uint32_t>(entries.size()), 2) +
         le(static_cast<std::uint32_t>(entries.size()), 2) + le(static_cast<std::uint32_t>(directory.size()), 4) +
         le(static_cast<std::uint32_t>(body.size()), 4) + le(0, 2);
}

TEST(InstallerInDownload, TakesTheInstallerOutOfAZipOrTheDownloadAsItIs) {
  const std::string program = "MZ" + std::string(5000, 'q') + "end";
  struct Case {
    const char* name;
    std::string download;
    const char* url;
    const char* file;
  };
  for (const Case& c : {
           // The installer's folder is dropped from its name. Without a zip, the name is the
           // address's last path segment minus the query. "latest" has no usable name, so the
           // default name is used.
           Case{"deflated in a folder", zip({{"notes.txt", "read me"}, {"qor/qor-setup-9.9.9.exe", program, true}}),
                "https://h/d/qor.zip", "qor-setup-9.9.9.exe"},
           Case{"stored", zip({{"qor.msi", program}}), "https://h/d/qor.zip", "qor.msi"},
           Case{"no zip: named after the address", program, "https://h/d/qor-setup.exe?sig=1", "qor-setup.exe"},
           Case{"no zip, an address without a name", program, "https://h/d/latest", "qor-setup.exe"},
       }) {
    auto file = installer_in_download(c.download, c.url);
    ASSERT_TRUE(file) << c.name << ": " << file.error();
    EXPECT_EQ(file->name, c.file) << c.name;
    EXPECT_EQ(file->bytes, program) << c.name;
  }
}

TEST(InstallerInDownload, RefusesAnArchiveItCannotTrust) {
  const std::string program(3000, 'p');
  std::string flipped = zip({{"qor-setup.exe", program}});
  // The local header is 30 bytes plus the 13-byte name, so the data starts at 43 and byte 60 is
  // data byte 17; only the CRC can catch the change.
  flipped[60] ^= 1;  // a byte of the stored program
  std::string cut = zip({{"qor-setup.exe", program, true}});
  // Cutting 200 bytes from offset 50 removes part of the deflated data, and every offset after it
  // now points wrong.
  cut.erase(50, 200);
  struct Case {
    const char* name;
    std::string download;
    std::size_t limit;
    const char* error;
  };
  for (const Case& c : {
           Case{"a changed byte", flipped, 1u << 20, "the update archive is damaged"},
           Case{"cut short", cut, 1u << 20, "the update archive is damaged"},
           Case{"no installer inside", zip({{"readme.txt", "x"}}), 1u << 20, "the update archive holds no installer"},
           Case{"larger than allowed", zip({{"qor-setup.exe", program, true}}), 1000,
                "the installer in the update archive is larger than 1000 bytes"},
       }) {
    auto file = installer_in_download(c.download, "https://h/qor.zip", c.limit);
    ASSERT_FALSE(file) << c.name;
    EXPECT_EQ(file.error(), c.error) << c.name;
  }
}

// The shell's result code, the second argument, is used only where the error is ERROR_SUCCESS; a
// result of 0 is taken as out of memory.
TEST(InstallerStart, NamesTheReasonAStartFailed) {
  EXPECT_EQ(platform::start_failure_text(ERROR_NOT_ENOUGH_MEMORY), "the system is out of memory or resources");
  EXPECT_EQ(platform::start_failure_text(ERROR_SHARING_VIOLATION), "a sharing violation occurred");
  EXPECT_EQ(platform::start_failure_text(ERROR_NO_ASSOCIATION), "no application is associated with the installer");
  // The shell's older result codes where it set no error.
  EXPECT_EQ(platform::start_failure_text(ERROR_SUCCESS, SE_ERR_NOASSOC),
            "no application is associated with the installer");
  EXPECT_EQ(platform::start_failure_text(ERROR_SUCCESS, 0), "the system is out of memory or resources");
  EXPECT_EQ(platform::start_failure_text(ERROR_FILE_NOT_FOUND), "the installer was not found");
}

}  // namespace
}  // namespace qor::updater
