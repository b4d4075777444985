/*
 * Keeps the host's log lines in a file in a given folder and starts a fresh file when the next
 * line would pass a byte limit. open makes the folder, creates the file with owner-only
 * permissions before any stream opens it, reads its current size and returns a LogFile whose
 * stream appends. write holds the mutex across the size check, any rotation and the append, so
 * size_ and rotate are only touched under that lock. also_to_file installs a sink that forwards
 * each line to write, or clears the sink when given no file.
 */
#include "base/log_file.hpp"

#include <system_error>

#include "base/log.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qor::log {
namespace {

// Made before the stream opens it, so that it never exists with wider
// permissions than the user's own. On Windows the folder in the user's
// profile already grants only the user (and the system).
bool make_private_file(const std::filesystem::path& path) {
#ifndef _WIN32
  // O_CREAT with O_APPEND makes a missing file without truncating an existing one; the 0600 mode
  // applies only on creation, hence the fchmod.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::fchmod(fd, 0600);
  ::close(fd);
#else
  (void)path;
#endif
  return true;
}

}  // namespace

LogFile::LogFile(std::filesystem::path path, std::uintmax_t limit, std::uintmax_t size)
    : path_(std::move(path)), limit_(limit), size_(size) {
  out_.open(path_, std::ios::binary | std::ios::app);
}

Result<std::unique_ptr<LogFile>> LogFile::open(const std::filesystem::path& folder, std::uintmax_t limit) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail("could not make " + folder.string() + ": " + ec.message());
  const auto path = folder / "qor.log";
  if (!make_private_file(path)) return fail("could not open " + path.string());
  // A size that cannot be read counts as zero.
  const auto size = std::filesystem::file_size(path, ec);
  std::unique_ptr<LogFile> file(new LogFile(path, limit, ec ? 0 : size));
  if (!file->out_) return fail("could not open " + path.string());
  return file;
}

void LogFile::rotate() {
  out_.close();
  std::error_code ec;
  auto old = path_;
  old += ".1";
  std::filesystem::rename(path_, old, ec);
  make_private_file(path_);
  out_.clear();
  out_.open(path_, std::ios::binary | std::ios::trunc);
  size_ = 0;
}

void LogFile::write(std::string_view line) {
  std::lock_guard lock(mutex_);
  // The size_ > 0 test lets a line longer than the limit go into an empty file instead of rotating
  // on every write; limit 100, size 90 and a 20-byte line rotate first, leaving size 20.
  if (size_ > 0 && size_ + line.size() > limit_) rotate();
  if (!out_) return;
  out_.write(line.data(), static_cast<std::streamsize>(line.size()));
  out_.flush();
  size_ += line.size();
}

void also_to_file(std::shared_ptr<LogFile> file) {
  set_line_sink(file ? std::function<void(std::string_view)>([file](std::string_view line) { file->write(line); })
                     : std::function<void(std::string_view)>());
}

}  // namespace qor::log
