#pragma once
// The stored pages: compressed into the executable at build time and served
// under the application's own scheme. Unknown paths get the index page, so
// every route of the single page reaches the same document.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qor::assets {

// One stored file as the build wrote it: zlib-compressed bytes.
struct StoredAsset {
  const char* path;          // "/index.html", "/assets/index-1a2b3c.js"
  const char* content_type;  // "text/html", ...
  const unsigned char* data;
  std::size_t size;
  std::size_t raw_size;
};

// A page ready to serve.
struct Page {
  std::string content_type;
  std::string body;
};

using Source = std::function<std::optional<Page>(std::string_view path)>;

// The stored file at `path` (query and fragment ignored), falling back to
// "/index.html"; none only when the index page itself is missing.
std::optional<Page> lookup(std::string_view path);

// The same over a table of the caller's.
std::optional<Page> lookup_in(const StoredAsset* table, std::size_t count, std::string_view path);

// The table the build compiled in.
const StoredAsset* stored_table();
std::size_t stored_count();

}  // namespace qor::assets
