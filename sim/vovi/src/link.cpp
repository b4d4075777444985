/*
 * Writes outgoing JSON-RPC 2.0 messages to standard output as Content-Length framed bodies, and
 * tracks this side's own requests by numeric id so that a response passed to answered reaches the
 * callback stored by request. Log lines go to standard error.
 */
#include "link.hpp"

#include <unistd.h>

namespace vovi {

void say(const std::string& line) {
  const std::string whole = "vovi (stand-in): " + line + "\n";
  (void)!::write(STDERR_FILENO, whole.data(), whole.size());
}

void Link::write_body(const std::string& body) {
  write_bytes("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

void Link::write_bytes(const std::string& bytes) {
  // The lock covers the whole retry loop, so a frame cut short by a partial write is finished
  // before another thread's frame can start.
  std::lock_guard lock(write_mutex_);
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void Link::notify(const std::string& method, const Json& params) {
  write(Json{{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
}

void Link::respond(const std::string& id_json, const Json& result) {
  write_body("{\"id\":" + id_json + ",\"jsonrpc\":\"2.0\",\"result\":" + result.dump() + "}");
}

void Link::respond_error(const std::string& id_json, int code, const std::string& message) {
  write_body("{\"error\":" + Json{{"code", code}, {"message", message}}.dump() + ",\"id\":" + id_json +
             ",\"jsonrpc\":\"2.0\"}");
}

void Link::request(const std::string& method, const Json& params, Reply reply) {
  std::uint64_t id;
  {
    std::lock_guard lock(pending_mutex_);
    // Ids start at 1 and only grow, and the callback is stored before the request is written, so
    // even an immediate answer finds it.
    id = ++next_id_;
    pending_[id] = std::move(reply);
  }
  write(Json{{"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
}

void Link::answered(std::uint64_t id, bool ok, const Json& value) {
  Reply reply;
  {
    std::lock_guard lock(pending_mutex_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return;
    reply = std::move(it->second);
    pending_.erase(it);
  }
  // The callback runs after the lock is released, so it may itself call request without
  // deadlocking on pending_mutex_.
  reply(ok, value);
}

}  // namespace vovi
