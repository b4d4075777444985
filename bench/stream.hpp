#pragma once
// Frame streams like the ones vovi writes, made up for the benchmarks.

#include <cstddef>
#include <string>
#include <vector>

namespace qor::bench {

// A state document of roughly `target_bytes` (20 tasks, 20 pending
// confirmations, 50 activity rows; the text members grow to reach the size).
std::string state_document(std::size_t target_bytes, unsigned seed);

// A realistic stream: state documents of 20 to 60 KB mixed with small
// requests and responses. Gives the frames and the bodies, in order.
struct Stream {
  std::string frames;
  std::vector<std::string> bodies;
};
Stream state_stream(std::size_t total_bytes);
// Only small messages of about 160 bytes.
Stream small_stream(std::size_t total_bytes);

std::string frame(const std::string& body);

}  // namespace qor::bench
