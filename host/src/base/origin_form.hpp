#pragma once
// The forms a service origin may take: https, or http on localhost or
// 127.0.0.1 with a port.

#include <string_view>

namespace qor {

inline bool has_service_origin_form(std::string_view origin) {
  if (origin.size() > 7 && origin.starts_with("https://")) return true;
  return origin.size() > 16 && (origin.starts_with("http://localhost:") || origin.starts_with("http://127.0.0.1:"));
}

}  // namespace qor
