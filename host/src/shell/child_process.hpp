#pragma once
// A child program with piped standard streams and no console. Safe to write
// and kill from any thread; reads and the exit wait are awaited on the
// executor it was started on.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "lib/result.hpp"

namespace qor::shell {

struct LaunchSpec {
  std::filesystem::path program;
  std::vector<std::string> args;
  // Set on top of the host's own environment, replacing a variable of the same name.
  std::vector<std::pair<std::string, std::string>> env;
};

class ChildProcess {
 public:
  // Starts the program; the failure text says why it did not start.
  static Result<std::shared_ptr<ChildProcess>> start(asio::any_io_executor ex, const LaunchSpec& launch);

  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Writes all bytes to the child's standard input, blocking while the pipe is full.
  Status write_all(std::string_view bytes);
  // Kills the child; a failure (already gone) is ignored. Never signals
  // another process, even after the child has been reaped.
  void kill();
  // Reads what the child wrote; 0 at the end of the stream.
  asio::awaitable<std::size_t> read_stdout(std::span<char> into);
  asio::awaitable<std::size_t> read_stderr(std::span<char> into);
  // Waits for the child to end; its exit code, absent when it was ended by a signal.
  asio::awaitable<std::optional<int>> wait_exit();
  int pid() const;

  struct Impl;
  explicit ChildProcess(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// The path of the running executable's folder.
std::filesystem::path executable_dir();

}  // namespace qor::shell
