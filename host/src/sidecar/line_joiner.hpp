#pragma once
// Standard error from vovi arrives in reads of any size: a line written
// across two reads is still one line. A line that never ends is cut at a
// bound, so a runaway writer cannot grow the host's memory.

#include <cstddef>
#include <string>
#include <string_view>

namespace qor::sidecar {

class LineJoiner {
 public:
  static constexpr std::size_t kLimit = 16 * 1024;

  explicit LineJoiner(std::size_t limit = kLimit) : limit_(limit) {}

  // Hands every complete line (without its line feed) to `line`; what
  // follows the last line feed waits for the next read.
  template <class OnLine>
  void feed(std::string_view bytes, OnLine&& line) {
    while (!bytes.empty()) {
      const std::size_t end = bytes.find('\n');
      const std::string_view part = bytes.substr(0, end);
      const std::size_t room = limit_ - pending_.size();
      if (part.size() >= room && (end == std::string_view::npos || part.size() > room)) {
        // No line feed within the bound: what fits is a record of its own.
        pending_.append(part.substr(0, room));
        line(std::string_view(pending_));
        pending_.clear();
        bytes.remove_prefix(room);
        continue;
      }
      pending_.append(part);
      if (end == std::string_view::npos) return;
      line(std::string_view(pending_));
      pending_.clear();
      bytes.remove_prefix(end + 1);
    }
  }

  // The stream ended: a last line without its line feed.
  template <class OnLine>
  void finish(OnLine&& line) {
    if (!pending_.empty()) line(std::string_view(pending_));
    pending_.clear();
  }

 private:
  std::size_t limit_;
  std::string pending_;
};

}  // namespace qor::sidecar
