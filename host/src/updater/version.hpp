#pragma once
// Semantic versions, ordered by semantic-version precedence (build metadata
// ignored, a pre-release below its release).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::updater {

struct Version {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;

  static std::optional<Version> parse(std::string_view text);
  // <0, 0 or >0.
  int compare(const Version& other) const;
  bool operator>(const Version& o) const { return compare(o) > 0; }
};

}  // namespace qor::updater
