// Whatever vovi writes, cut into whatever chunks the pipe delivers, must
// never crash the reader or make it keep more than one partial frame plus
// the chunk that arrived with it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sidecar/framing.hpp"
#include "sidecar/json_slice.hpp"
#include "sidecar/message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the chunk size, so the same stream is also tried
  // split at many different places.
  const std::size_t chunk = 1 + data[0] % 64;
  std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);

  qor::sidecar::FrameReader reader;
  qor::sidecar::Classifier classifier;
  qor::sidecar::Message message;
  while (!stream.empty()) {
    const std::string_view piece = stream.substr(0, chunk);
    stream.remove_prefix(piece.size());
    const std::size_t before = reader.buffered();
    reader.feed(piece, [&](std::string_view body) {
      if (body.size() > qor::sidecar::kMaxBody) std::abort();
      if (classifier.classify(body, message) && message.kind == qor::sidecar::Kind::notification) {
        // A relayed document is exactly a member of the message as written.
        if (message.params != "null" && body.find(message.params) == std::string_view::npos) std::abort();
      }
    });
    if (reader.buffered() > before + piece.size()) std::abort();
  }
  return 0;
}
