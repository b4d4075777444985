/*
 * Finds the installer in an update download: the download itself, or the first .exe or .msi entry
 * of a zip archive read by hand from its end record, central directory and local header. Reader
 * bounds-checks through has() before the reads it guards; directory locates the table, from_zip
 * walks it, picks an entry, checks its flags and size, unpacks stored or deflated data with zlib
 * and compares the CRC-32. In both paths the name is reduced to a plain file name.
 */
#include "updater/installer_file.hpp"

#include <cstdint>
#include <optional>

#include <zlib.h>

namespace qor::updater {
namespace {

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndOfDirectory = 0x06054b50;

// Little-endian reads that say when the archive is too short for them.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  // Written as n <= size - at after at <= size, so that at + n cannot overflow.
  bool has(std::size_t at, std::size_t n) const { return at <= bytes_.size() && n <= bytes_.size() - at; }
  std::uint16_t u16(std::size_t at) const {
    // Little-endian: bytes 0x50 0x4B read as 0x4B50.
    return static_cast<std::uint16_t>(byte(at) | byte(at + 1) << 8);
  }
  std::uint32_t u32(std::size_t at) const {
    return static_cast<std::uint32_t>(u16(at)) | static_cast<std::uint32_t>(u16(at + 2)) << 16;
  }
  std::string_view slice(std::size_t at, std::size_t n) const { return bytes_.substr(at, n); }
  std::size_t size() const { return bytes_.size(); }

 private:
  unsigned byte(std::size_t at) const { return static_cast<unsigned char>(bytes_[at]); }
  std::string_view bytes_;
};

bool ends_with_lower(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  const auto tail = name.substr(name.size() - suffix.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    const char c = tail[i] >= 'A' && tail[i] <= 'Z' ? static_cast<char>(tail[i] - 'A' + 'a') : tail[i];
    if (c != suffix[i]) return false;
  }
  return true;
}

// Case-insensitive: "SETUP.EXE" matches.
bool is_installer_name(std::string_view name) { return ends_with_lower(name, ".exe") || ends_with_lower(name, ".msi"); }

// The last part of a path, with only the characters a file name on any
// system takes as they are.
std::string file_name(std::string_view path) {
  // Both separators count, whatever system this runs on.
  const auto slash = path.find_last_of("/\\");
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  std::string name;
  for (char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '-' || c == '_';
    // "../a b.exe" keeps "a b.exe" after the last slash and becomes "a_b.exe".
    name.push_back(plain ? c : '_');
  }
  while (!name.empty() && name.front() == '.') name.erase(name.begin());
  return name;
}

Result<std::string> inflate_raw(std::string_view packed, std::size_t size) {
  // The output is sized to the declared size, since a single Z_FINISH call must have room for all
  // of it.
  std::string out(size, '\0');
  z_stream z{};
  // Negative window bits select raw deflate without a zlib header, the form zip entries store.
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return fail("the update archive could not be unpacked");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  // A stream that ends early, or gives fewer bytes than declared, is rejected; one that needs more
  // room than the buffer cannot reach Z_STREAM_END.
  const bool whole = rc == Z_STREAM_END && z.total_out == size;
  inflateEnd(&z);
  if (!whole) return fail("the update archive is damaged");
  return out;
}

struct Entry {
  std::string name;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint32_t packed_size = 0;
  std::uint32_t size = 0;
  std::uint32_t local_offset = 0;
};

// The archive's table of contents: where it starts, and how many entries.
std::optional<std::pair<std::size_t, std::size_t>> directory(const Reader& r) {
  if (r.size() < 22) return std::nullopt;
  // The end record is 22 bytes followed by a comment of at most 0xffff bytes, so the search
  // reaches back no further than that from the end.
  const std::size_t lowest = r.size() > 22 + 0xffff ? r.size() - 22 - 0xffff : 0;
  // Scans backwards one byte at a time from the last place a 22-byte record can start.
  for (std::size_t at = r.size() - 22;; --at) {
    if (r.u32(at) == kEndOfDirectory) {
      const std::size_t start = r.u32(at + 16);
      const std::size_t count = r.u16(at + 10);
      // The directory must start before its end record.
      if (start > at) return std::nullopt;
      return std::make_pair(start, count);
    }
    if (at == lowest) return std::nullopt;
  }
}

Result<InstallerFile> from_zip(std::string_view bytes, std::size_t max_size) {
  const Reader r(bytes);
  const auto dir = directory(r);
  if (!dir) return fail("the update archive is damaged");
  std::size_t at = dir->first;
  std::optional<Entry> chosen;
  for (std::size_t i = 0; i < dir->second && !chosen; ++i) {
    // 46 bytes is the fixed part of a central directory header.
    if (!r.has(at, 46) || r.u32(at) != kCentralHeader) return fail("the update archive is damaged");
    Entry e;
    e.flags = r.u16(at + 8);
    e.method = r.u16(at + 10);
    e.crc = r.u32(at + 16);
    e.packed_size = r.u32(at + 20);
    e.size = r.u32(at + 24);
    const std::size_t name_length = r.u16(at + 28);
    // The name, extra field and comment lengths follow the fixed part, and all three are skipped
    // to reach the next header.
    const std::size_t skip = name_length + r.u16(at + 30) + r.u16(at + 32);
    e.local_offset = r.u32(at + 42);
    if (!r.has(at + 46, skip)) return fail("the update archive is damaged");
    e.name = std::string(r.slice(at + 46, name_length));
    at += 46 + skip;
    // Folder entries end in "/" and are passed over; the loop stops at the first installer.
    if (!e.name.empty() && e.name.back() != '/' && is_installer_name(e.name)) chosen = std::move(e);
  }
  if (!chosen) return fail("the update archive holds no installer");
  const Entry& e = *chosen;
  // Bit 0 of the general purpose flags marks an encrypted entry.
  if (e.flags & 1) return fail("the update archive is encrypted");
  // Checked on the declared size before unpacking, so the buffer inflate_raw allocates never
  // exceeds max_size.
  if (e.size > max_size) return fail("the installer in the update archive is larger than " + std::to_string(max_size) + " bytes");
  const std::size_t local = e.local_offset;
  if (!r.has(local, 30) || r.u32(local) != kLocalHeader) return fail("the update archive is damaged");
  // The local header's own name and extra lengths are used, as they can differ from the central
  // directory's.
  const std::size_t data = local + 30 + r.u16(local + 26) + r.u16(local + 28);
  if (!r.has(data, e.packed_size)) return fail("the update archive is damaged");
  const std::string_view packed = r.slice(data, e.packed_size);
  std::string unpacked;
  if (e.method == 0) {
    // Method 0 stores the bytes as they are, so both sizes must match.
    if (e.packed_size != e.size) return fail("the update archive is damaged");
    unpacked = std::string(packed);
  } else if (e.method == 8) {
    auto inflated = inflate_raw(packed, e.size);
    if (!inflated) return fail(inflated.error());
    unpacked = std::move(inflated).value();
  } else {
    return fail("the update archive uses a compression this program does not read");
  }
  const auto crc = crc32(0L, reinterpret_cast<const Bytef*>(unpacked.data()), static_cast<uInt>(unpacked.size()));
  if (crc != e.crc) return fail("the update archive is damaged");
  // file_name drops the folders of the archive entry's path.
  return InstallerFile{file_name(e.name), std::move(unpacked)};
}

}  // namespace

Result<InstallerFile> installer_in_download(std::string bytes, std::string_view url, std::size_t max_size) {
  // A download that starts with a zip local header is taken as an archive; anything else is the
  // installer itself.
  if (bytes.size() >= 4 && Reader(bytes).u32(0) == kLocalHeader) return from_zip(bytes, max_size);
  // Query and fragment are dropped before naming: ".../setup.msi?x=1" gives "setup.msi".
  url = url.substr(0, url.find_first_of("?#"));
  std::string name = file_name(url);
  // Any other name falls back to an .exe name.
  if (!is_installer_name(name)) name = "qor-setup.exe";
  return InstallerFile{std::move(name), std::move(bytes)};
}

}  // namespace qor::updater
