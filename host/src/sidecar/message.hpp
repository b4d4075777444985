#pragma once
// A message read from vovi, already sorted into one of the four kinds. JSON
// members that travel on (params, result, the request id) are kept as the
// exact text vovi sent, so that nothing is serialised twice on the way.

#include <cstdint>
#include <string>
#include <string_view>

#include <simdjson.h>

namespace qor::sidecar {

enum class Kind { notification, request, response, invalid };

struct Message {
  Kind kind = Kind::invalid;
  std::string method;        // notifications and requests
  std::string params;        // JSON text; "null" when absent
  std::string id;            // requests: the id's JSON text, echoed unchanged
  std::uint64_t response_id = 0;
  bool failed = false;       // responses: an error answer
  std::string result;        // responses: the result's JSON text, or the failure text
};

// Parses one frame body and classifies it. A body that is not JSON gives
// false (the frame is dropped silently); otherwise `out` holds the message,
// which may be invalid.
class Classifier {
 public:
  // `body` must be followed by at least SIMDJSON_PADDING readable bytes.
  bool classify(std::string_view body, Message& out);
  // The bytes the parser holds on to for the next message.
  std::size_t held() const { return dom_.capacity(); }
  // After a body this large the parser gives back what it grew for it (its
  // tape alone is eight bytes for each byte of the body): documents near the
  // frame limit come now and then, the parser's megabytes would stay for good.
  static constexpr std::size_t kKeepAtMost = 256 * 1024;

 private:
  bool classify_into(std::string_view body, Message& out);

  simdjson::dom::parser dom_;
};

}  // namespace qor::sidecar
