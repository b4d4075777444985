/*
 * Writes and reads the frames that carry vovi's messages. encode_frame puts a Content-Length
 * header and a blank line before a body. FrameReader::feed appends each chunk to buf_ and calls
 * next until it must wait. head_ marks where the unread bytes start, and compact erases everything
 * before it once the loop ends. A body whose announced length exceeds kMaxBody is never stored:
 * skip_ counts its bytes off across as many chunks as they take.
 */
#include "sidecar/framing.hpp"

#include "base/wipe.hpp"

#include <cstring>

namespace qor::sidecar {
namespace {

constexpr std::string_view kTerminator = "\r\n\r\n";

// Where the header's blank line starts; glibc's memmem is the fastest search
// there is, and Windows' C library has none.
std::size_t find_terminator(const char* data, std::size_t size) {
#ifdef _WIN32
  return std::string_view(data, size).find(kTerminator);
#else
  const void* found = memmem(data, size, kTerminator.data(), kTerminator.size());
  return found == nullptr ? std::string_view::npos
                          : static_cast<std::size_t>(static_cast<const char*>(found) - data);
#endif
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Accepts an optional '+' and then decimal digits only, so "+42" gives 42, while "", "-1" or "4 2"
// fail and leave out unchanged. The check runs before multiplying, so a value past UINT64_MAX
// fails instead of wrapping.
bool parse_u64(std::string_view s, std::uint64_t& out) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

}  // namespace

Result<std::string> encode_frame(std::string_view body) {
  if (body.size() > kMaxBody) return fail("frame too large");
  std::string frame;
  frame.reserve(body.size() + 32);
  frame += "Content-Length: ";
  frame += std::to_string(body.size());
  frame += kTerminator;
  frame += body;
  return frame;
}

HeaderLength parse_content_length(std::string_view header) {
  while (!header.empty()) {
    const std::size_t nl = header.find('\n');
    std::string_view line = header.substr(0, nl);
    // A last line without a line feed is still examined. The first line with a content-length name
    // and a readable number wins, and a line with an unreadable number is passed over.
    header = nl == std::string_view::npos ? std::string_view{} : header.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (!equals_ignore_ascii_case(trim(line.substr(0, colon)), "content-length")) continue;
    std::uint64_t length = 0;
    if (parse_u64(trim(line.substr(colon + 1)), length)) return {true, length};
  }
  return {};
}

void FrameReader::append(std::string_view chunk) {
  // Keep room after the data so that a body handed out is always followed by
  // padding inside the buffer's own storage.
  const std::size_t need = buf_.size() + chunk.size() + kPadding;
  if (buf_.capacity() < need) {
    compact();
    // Compacting first drops the consumed bytes so no room is reserved for them, and doubling
    // keeps repeated small appends from reallocating each time.
    buf_.reserve(std::max(need, buf_.capacity() * 2));
  }
  buf_.append(chunk);
}

void FrameReader::wipe_consumed() {
  compact();
  wipe_spare(buf_);
  give_back_if_large();
}

void FrameReader::give_back_if_large() {
  // Swapping with a fresh string is what releases the storage; clear alone would keep the
  // capacity.
  if (buf_.empty() && buf_.capacity() > kKeepAtMost) std::string().swap(buf_);
}

void FrameReader::compact() {
  if (head_ == 0) return;
  if (head_ >= buf_.size()) {
    buf_.clear();
  } else {
    buf_.erase(0, head_);
  }
  head_ = 0;
}

FrameReader::Step FrameReader::next(std::string_view& body) {
  const char* data = buf_.data() + head_;
  std::size_t size = buf_.size() - head_;

  if (skip_ > 0) {
    // Body bytes of an oversize frame are discarded as they arrive, and the frame after it is
    // looked for only once skip_ reaches zero.
    const std::size_t n = skip_ < size ? static_cast<std::size_t>(skip_) : size;
    head_ += n;
    data += n;
    size -= n;
    skip_ -= n;
    if (skip_ > 0) return Step::wait;
  }
  if (size < kTerminator.size()) return Step::wait;

  const std::size_t terminator_at = find_terminator(data, size);
  if (terminator_at == std::string_view::npos) {
    // With more than kMaxHeader bytes and no blank line, everything buffered is dropped and the
    // scan starts afresh with later bytes.
    if (size > kMaxHeader) head_ = buf_.size();
    return Step::wait;
  }
  const std::size_t header_size = terminator_at + kTerminator.size();
  const HeaderLength length = parse_content_length(std::string_view(data, terminator_at));
  // A header with no length is dropped on its own, and what follows it is read as the next header.
  if (!length.found) {
    head_ += header_size;
    return Step::again;
  }
  if (length.length > kMaxBody) {
    head_ += header_size;
    skip_ = length.length;
    return Step::again;
  }
  const std::size_t body_size = static_cast<std::size_t>(length.length);
  // The body is still incomplete: head_ stays at the header, which is parsed again when more bytes
  // come.
  if (size - header_size < body_size) return Step::wait;
  body = std::string_view(data + header_size, body_size);
  // For "Content-Length: 5\r\n\r\nhello" the terminator is at 17, the header takes 21 bytes and
  // head_ moves 26.
  head_ += header_size + body_size;
  return Step::body;
}

}  // namespace qor::sidecar
