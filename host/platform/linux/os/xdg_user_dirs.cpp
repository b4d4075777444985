/*
 * Reads folder settings from the XDG user-dirs text. find_user_dir splits the text into lines, and
 * parse_line accepts only XDG_<NAME>_DIR="$HOME/..." or a quoted absolute path. The last accepted
 * line wins, and user_dirs_file says where the text lives.
 */
#include "linux/os/xdg_user_dirs.hpp"

#include <cstdlib>

namespace qor::os::xdg {
namespace {

std::string_view skip_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// One line's value for the key, or nothing when the line does not set it
// in the accepted form.
std::optional<std::string> parse_line(std::string_view line, std::string_view key,
                                      const std::string& home) {
  line = skip_blanks(line);
  if (!line.starts_with(key)) return std::nullopt;
  line = skip_blanks(line.substr(key.size()));
  if (!line.starts_with('=')) return std::nullopt;
  line = skip_blanks(line.substr(1));
  if (!line.starts_with('"')) return std::nullopt;
  line.remove_prefix(1);

  std::string path;
  if (line.starts_with("$HOME")) {
    line.remove_prefix(5);
    // $HOME must end the value or be followed by a slash, so "$HOMEX/a" is refused rather than
    // read as a folder beside home.
    if (!line.starts_with('/') && !line.starts_with('"')) return std::nullopt;
    path = home;
  } else if (!line.starts_with('/')) {
    return std::nullopt;
  }
  // The file is written to be sourced by a shell: inside double quotes a
  // backslash escapes the next character.
  bool closed = false;
  while (!line.empty()) {
    char c = line.front();
    line.remove_prefix(1);
    if (c == '"') {
      closed = true;
      break;
    }
    if (c == '\\' && !line.empty()) {
      c = line.front();
      line.remove_prefix(1);
    }
    path += c;
  }
  // A value without its closing quote is refused.
  if (!closed) return std::nullopt;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::optional<std::string> find_user_dir(std::string_view text, std::string_view name,
                                         const std::string& home) {
  const std::string key = "XDG_" + std::string(name) + "_DIR";
  std::optional<std::string> found;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    // A later valid line replaces an earlier one, as a shell sourcing the file would leave it.
    if (auto v = parse_line(line, key, home)) found = std::move(v);
  }
  return found;
}

std::string user_dirs_file(const std::string& home) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return std::string(config) + "/user-dirs.dirs";
  return home + "/.config/user-dirs.dirs";
}

}  // namespace qor::os::xdg
