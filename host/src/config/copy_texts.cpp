/*
 * Replaces each occurrence of a marker with a value, left to right, never rescanning inserted
 * text.
 */
#include "config/copy_texts.hpp"

namespace qor::copy {

std::string fill(std::string_view text, std::string_view marker, std::string_view value) {
  std::string out;
  out.reserve(text.size() + value.size());
  for (std::size_t at = 0;;) {
    // An empty marker matches nothing, so the text returns unchanged.
    const std::size_t found = marker.empty() ? std::string_view::npos : text.find(marker, at);
    if (found == std::string_view::npos) {
      out.append(text.substr(at));
      return out;
    }
    out.append(text.substr(at, found - at)).append(value);
    at = found + marker.size();
  }
}

}  // namespace qor::copy
