/*
 * Serves fixed HTTP/1.1 responses from a background thread, answering one request per connection
 * and then closing it. page() and redirect() fill maps under a mutex, and the serving thread reads
 * those maps for each request. requested() and requests() return copies of the logs that the same
 * thread appends to. The destructor sets the stop flag, which the thread sees within one 50 ms
 * poll, and closes the socket after the join.
 */
#pragma once
// A small HTTP server on 127.0.0.1 for webview tests: fixed pages by path,
// and a record of every path asked for.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qor::testing {

// A listening socket on 127.0.0.1 at a port the system picks.
inline int listen_on_loopback(int& port) {
  // The address stays zeroed apart from family and host, so binding to port zero lets the system
  // choose. getsockname then reads the chosen port back.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd, 16);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

class LoopbackHttp {
 public:
  LoopbackHttp() {
    fd_ = listen_on_loopback(port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackHttp() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void page(const std::string& path, std::string html, std::string type = "text/html") {
    std::lock_guard lock(mutex_);
    pages_[path] = {std::move(html), std::move(type)};
  }
  std::vector<std::string> requested() const {
    std::lock_guard lock(mutex_);
    return requested_;
  }
  // Answers `path` with a redirect (302) to `location`.
  void redirect(const std::string& path, std::string location) {
    std::lock_guard lock(mutex_);
    redirects_[path] = std::move(location);
  }
  // "METHOD path" of every request, query left out.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  bool was_requested(const std::string& path) const {
    for (const auto& p : requested()) {
      if (p == path) return true;
    }
    return false;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The short poll timeout makes the loop check stop_ at least every 50 ms.
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string req;
      char buf[2048];
      // Reads only up to the end of the headers, and any request body is ignored. Each read waits
      // at most one second.
      while (req.find("\r\n\r\n") == std::string::npos) {
        pollfd q{c, POLLIN, 0};
        if (::poll(&q, 1, 1000) <= 0) break;
        const auto n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      const auto sp1 = req.find(' ');
      const auto sp2 = req.find(' ', sp1 + 1);
      // The request target is taken between the first two spaces. If there is no space at all, "/"
      // is used.
      std::string path = sp1 == std::string::npos ? "/" : req.substr(sp1 + 1, sp2 - sp1 - 1);
      const auto q = path.find('?');
      // The query is dropped before lookup and logging, so "/a?x=1" is matched and recorded as
      // "/a".
      const std::string bare = q == std::string::npos ? path : path.substr(0, q);
      std::string body, type = "text/html", status = "200 OK", extra;
      {
        std::lock_guard lock(mutex_);
        requested_.push_back(bare);
        requests_.push_back(req.substr(0, sp1 == std::string::npos ? 0 : sp1) + " " + bare);
        auto it = pages_.find(bare);
        // A redirect wins over a page registered at the same path.
        if (auto r = redirects_.find(bare); r != redirects_.end()) {
          status = "302 Found";
          extra = "Location: " + r->second + "\r\n";
        } else if (it == pages_.end()) {
          status = "404 Not Found";
          body = "<!doctype html><title>not here</title>";
        } else {
          body = it->second.first;
          type = it->second.second;
        }
      }
      // Content-Length and Connection: close mark the end of the reply. No-store keeps the webview
      // from reusing an earlier answer.
      const std::string head = "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
                               "\r\nContent-Length: " + std::to_string(body.size()) +
                               "\r\nConnection: close\r\nCache-Control: no-store\r\n" + extra + "\r\n";
      const std::string out = head + body;
      size_t sent = 0;
      // Loops until all of the reply is written or a write fails.
      while (sent < out.size()) {
        const auto n = ::write(c, out.data() + sent, out.size() - sent);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      ::close(c);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::map<std::string, std::pair<std::string, std::string>> pages_;
  std::vector<std::string> requested_;
  std::vector<std::string> requests_;
  std::map<std::string, std::string> redirects_;
  std::thread thread_;
};

}  // namespace qor::testing
