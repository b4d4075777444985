#pragma once
// The log kept in a file where standard error leads nowhere (a Windows
// program started from the Start menu, at sign-in or by a link has none):
// the same lines, appended to `qor.log` in a folder of the user's own, which
// becomes `qor.log.1` once it would pass its size limit; two files are kept,
// so the log never takes more than twice the limit.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "base/result.hpp"

namespace qor::log {

inline constexpr std::uintmax_t kLogFileLimit = 1024 * 1024;

class LogFile {
 public:
  // Opens (or makes) `folder`/qor.log for appending.
  static Result<std::unique_ptr<LogFile>> open(const std::filesystem::path& folder,
                                               std::uintmax_t limit = kLogFileLimit);

  // One whole line; safe from any thread. A line that cannot be written is
  // dropped: the log never stops the host.
  void write(std::string_view line);

  const std::filesystem::path& path() const { return path_; }

 private:
  LogFile(std::filesystem::path path, std::uintmax_t limit, std::uintmax_t size);
  void rotate();

  std::mutex mutex_;
  std::filesystem::path path_;
  std::uintmax_t limit_;
  std::uintmax_t size_;
  std::ofstream out_;
};

// Sends every record written from now on to the file as well.
void also_to_file(std::shared_ptr<LogFile> file);

}  // namespace qor::log
