#pragma once
// The stand-in's side of the stdio link: frames in on standard input, frames
// out on standard output, requests of its own to the host.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace vovi {

using Json = nlohmann::json;

// Writes one whole line to standard error, which the host logs.
void say(const std::string& line);

class Link {
 public:
  // Writes one whole frame; safe from any thread.
  void write_body(const std::string& body);
  // Writes bytes as they are (no frame), between whole frames.
  void write_bytes(const std::string& bytes);
  void write(const Json& message) { write_body(message.dump()); }
  void notify(const std::string& method, const Json& params);
  void respond(const std::string& id_json, const Json& result);
  void respond_error(const std::string& id_json, int code, const std::string& message);

  // Asks the host; the callback gets the result or, on an error answer, the message.
  using Reply = std::function<void(bool ok, const Json& result_or_message)>;
  void request(const std::string& method, const Json& params, Reply reply);
  // Hands a response from the host to its request's callback.
  void answered(std::uint64_t id, bool ok, const Json& value);

 private:
  std::mutex write_mutex_;
  std::mutex pending_mutex_;
  std::map<std::uint64_t, Reply> pending_;
  std::uint64_t next_id_ = 0;
};

}  // namespace vovi
