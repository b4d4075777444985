/*
 * Validates, repairs, measures and trims UTF-8 text on top of one decoder that reads a scalar
 * value at a byte offset and returns its length, or 0 with the number of bytes to skip. is_valid
 * and utf16_units stop at the first ill-formed sequence, sanitized puts U+FFFD in its place and
 * goes on, and trim_white_space decodes forward from the start and backward from the end.
 * count_chars does not decode; it counts bytes that are not continuation bytes.
 */
#include "base/utf8.hpp"

#include <cstdint>

namespace qor::utf8 {
namespace {

// Decodes the scalar value starting at text[i]. Returns its length in bytes,
// or 0 when the bytes there are ill-formed; `bad` then tells how many bytes
// make up the maximal ill-formed subpart.
std::size_t decode(std::string_view text, std::size_t i, char32_t& cp, std::size_t& bad) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = at(i);
  bad = 1;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len;
  // lo and hi bound only the second byte; narrowing them for E0, ED, F0 and F4 refuses overlong
  // forms, surrogates and values above U+10FFFF, and they reset to 80..BF for later bytes.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= text.size()) return 0;
    const unsigned char b = at(i + k);
    if (b < lo || b > hi) return 0;
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    // bad grows with each accepted continuation byte: for F0 90 41 the ill-formed subpart is two
    // bytes and 41 is decoded afresh.
    bad = k + 1;
  }
  return len;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_valid(std::string_view text) {
  char32_t cp;
  std::size_t bad;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = decode(text, i, cp, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string sanitized(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  char32_t cp;
  std::size_t bad;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = decode(bytes, i, cp, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::size_t count_chars(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::optional<std::size_t> utf16_units(std::string_view text) {
  std::size_t units = 0;
  char32_t cp;
  std::size_t bad;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = decode(text, i, cp, bad);
    if (n == 0) return std::nullopt;
    // Values from U+10000 up take a surrogate pair in UTF-16, so every four-byte sequence counts
    // as 2.
    units += cp >= 0x10000 ? 2 : 1;
    i += n;
  }
  return units;
}

std::string_view trim_white_space(std::string_view text) {
  char32_t cp;
  std::size_t bad;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t n = decode(text, start, cp, bad);
    if (n == 0 || !is_white_space(cp)) break;
    start += n;
  }
  // Walk back over whole characters: find each one's first byte.
  std::size_t end = text.size();
  while (end > start) {
    std::size_t first = end - 1;
    // Steps back over at most three continuation bytes to a candidate lead byte; if decoding from
    // there does not end exactly at end, the text ends in a broken sequence and trimming stops.
    while (first > start && end - first < 4 &&
           (static_cast<unsigned char>(text[first]) & 0xC0) == 0x80) {
      --first;
    }
    const std::size_t n = decode(text, first, cp, bad);
    if (n != end - first || !is_white_space(cp)) break;
    end = first;
  }
  return text.substr(start, end - start);
}

}  // namespace qor::utf8
