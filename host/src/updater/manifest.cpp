/*
 * Parses the update manifest with nlohmann::json and checks what the updater relies on: a version
 * Version::parse accepts, a pub_date that, when present and not null, is an RFC 3339 timestamp,
 * and string url and signature members. When "platforms" is an object, those last two come from
 * the entry for this build's target and architecture; otherwise they come from the top-level
 * object. is_rfc3339 checks only the timestamp's shape and field ranges.
 */
#include "updater/manifest.hpp"

#include <nlohmann/json.hpp>

#include "updater/endpoint.hpp"

namespace qor::updater {
namespace {

using nlohmann::json;

bool digits(std::string_view s, std::size_t at, std::size_t n) {
  // Out of range counts as not digits, so chained checks on a short text fail instead of reading
  // past it.
  if (at + n > s.size()) return false;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// Only meaningful after digits() has confirmed both characters.
int two(std::string_view s, std::size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); }

std::optional<std::string> text_member(const json& o, const char* name) {
  const auto it = o.find(name);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

bool is_rfc3339(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
  if (!digits(s, 0, 4) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' || !digits(s, 8, 2) ||
      (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2) || s[13] != ':' || !digits(s, 14, 2) ||
      s[16] != ':' || !digits(s, 17, 2)) {
    return false;
  }
  // Ranges only: day 31 passes in any month, and second 60 allows a leap second.
  if (two(s, 5) < 1 || two(s, 5) > 12 || two(s, 8) < 1 || two(s, 8) > 31 || two(s, 11) > 23 || two(s, 14) > 59 ||
      two(s, 17) > 60) {
    return false;
  }
  std::size_t at = 19;
  if (at < s.size() && s[at] == '.') {
    const std::size_t start = ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    // A dot must be followed by at least one digit.
    if (at == start) return false;
  }
  // Either a single Z ends the text, or an offset of exactly six characters such as +02:00 does.
  if (at + 1 == s.size() && (s[at] == 'Z' || s[at] == 'z')) return true;
  return at + 6 == s.size() && (s[at] == '+' || s[at] == '-') && digits(s, at + 1, 2) && s[at + 3] == ':' &&
         digits(s, at + 4, 2) && two(s, at + 1) <= 23 && two(s, at + 4) <= 59;
}

Result<Manifest> parse_manifest(std::string_view json_text, std::string_view installer) {
  // With exceptions off, a parse error gives a discarded value instead of throwing.
  const json doc = json::parse(json_text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return fail("Could not fetch a valid release JSON from the remote");
  Manifest m;
  const auto version = text_member(doc, "version");
  if (!version || !Version::parse(*version)) return fail("Could not fetch a valid release JSON from the remote");
  m.version = *version;
  m.notes = text_member(doc, "notes");
  // A null pub_date counts as absent; any other non-string value is rejected with its JSON text in
  // the message.
  if (const auto it = doc.find("pub_date"); it != doc.end() && !it->is_null()) {
    const auto date = text_member(doc, "pub_date");
    if (!date || !is_rfc3339(*date)) return fail("invalid value for `pub_date`: " + it->dump());
    m.pub_date = date;
  }
  const json* entry = &doc;
  if (const auto platforms = doc.find("platforms"); platforms != doc.end() && platforms->is_object()) {
    const std::string key = std::string(kTarget) + "-" + std::string(kArch);
    // The entry naming the running copy's installer type comes first: a
    // plain entry may hold the other kind.
    auto found = platforms->find(key + "-" + std::string(installer));
    // On Linux the keys tried are "linux-x86_64-" followed by the installer type, then
    // "linux-x86_64".
    if (found == platforms->end()) found = platforms->find(key);
    // A found entry that is not an object fails like a missing one.
    if (found == platforms->end() || !found->is_object()) {
      return fail("the platform `" + key + "` was not found on the response `platforms` object");
    }
    entry = &*found;
  }
  // From the chosen platform entry, or from the top level when "platforms" is absent or not an
  // object.
  const auto url = text_member(*entry, "url");
  if (!url) return fail("the `url` field was not set on the updater response");
  const auto signature = text_member(*entry, "signature");
  if (!signature) return fail("the `signature` field was not set on the updater response");
  m.url = *url;
  m.signature = *signature;
  return m;
}

}  // namespace qor::updater
