/*
 * Finds a stored file by path in a table of compressed files and inflates it whole, falling back
 * to the index page for empty, root or unknown paths.
 */
#include "config/assets.hpp"

#include <zlib.h>

namespace qor::assets {
namespace {

std::optional<std::string> inflate_all(const StoredAsset& a) {
  std::string out(a.raw_size, '\0');
  uLongf len = static_cast<uLongf>(a.raw_size);
  // The buffer is exactly raw_size; a failed inflate or a result of another length yields nothing.
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &len, a.data, static_cast<uLong>(a.size)) != Z_OK ||
      len != a.raw_size) {
    return std::nullopt;
  }
  return out;
}

const StoredAsset* find(const StoredAsset* table, std::size_t count, std::string_view path) {
  for (std::size_t i = 0; i < count; ++i) {
    if (path == table[i].path) return &table[i];
  }
  return nullptr;
}

}  // namespace

std::optional<Page> lookup_in(const StoredAsset* table, std::size_t count, std::string_view path) {
  // "/devices?x=1#top" is looked up as "/devices", and, not being stored, gets the index page.
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  const StoredAsset* hit = path.empty() || path == "/" ? nullptr : find(table, count, path);
  if (hit == nullptr) hit = find(table, count, "/index.html");
  if (hit == nullptr) return std::nullopt;
  auto body = inflate_all(*hit);
  if (!body) return std::nullopt;
  return Page{hit->content_type, std::move(*body)};
}

std::optional<Page> lookup(std::string_view path) { return lookup_in(stored_table(), stored_count(), path); }

}  // namespace qor::assets
