#pragma once
// The frame on vovi's standard streams: "Content-Length: N\r\n\r\n" and N
// bytes of JSON. The reader cuts frames out of output chunks as they come.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace qor::sidecar {

inline constexpr std::size_t kMaxBody = 1'048'576;
inline constexpr std::size_t kMaxHeader = 1024;

// The whole frame for a body, or "frame too large" above the body limit.
Result<std::string> encode_frame(std::string_view body);

// The length a header announces, or 0 with found=false when no line gives one.
struct HeaderLength {
  bool found = false;
  std::uint64_t length = 0;
};
HeaderLength parse_content_length(std::string_view header);

// Cuts frames from a byte stream. Holds at most one partial frame plus the
// chunk that arrived with it; an oversize body is counted off, never kept.
class FrameReader {
 public:
  // Appends a chunk and calls on_body(std::string_view) for each complete
  // body in arrival order. Bodies point into the reader's buffer and are
  // only valid during the call; each is followed by readable padding.
  template <class OnBody>
  void feed(std::string_view chunk, OnBody&& on_body);

  std::size_t buffered() const { return buf_.size() - head_; }
  // Overwrites what is left in memory of the frames already handed out (a
  // secret among them); the partial frame still buffered is kept.
  void wipe_consumed();
  std::uint64_t skip_count() const { return skip_; }
  // The bytes the reader's buffer holds on to, used or not.
  std::size_t held() const { return buf_.capacity(); }
  // A buffer this large, once empty, is given back: one document near the
  // frame limit would otherwise keep its megabytes with the reader for good.
  static constexpr std::size_t kKeepAtMost = 256 * 1024;

  // Bytes that every body handed out is followed by, for parsers that read
  // ahead (they never interpret them).
  static constexpr std::size_t kPadding = 64;

 private:
  enum class Step { body, again, wait };
  Step next(std::string_view& body);
  void append(std::string_view chunk);
  void compact();
  void give_back_if_large();

  std::string buf_;
  std::size_t head_ = 0;
  std::uint64_t skip_ = 0;
  std::size_t consumed_after_body_ = 0;
};

template <class OnBody>
void FrameReader::feed(std::string_view chunk, OnBody&& on_body) {
  append(chunk);
  std::string_view body;
  for (;;) {
    const Step step = next(body);
    if (step == Step::wait) break;
    if (step == Step::body) on_body(body);
  }
  compact();
  give_back_if_large();
}

}  // namespace qor::sidecar
