#pragma once
// A child program with piped standard streams and no console. Safe to write
// and kill from any thread; reads and the exit wait are awaited on the
// executor it was started on. Writing never blocks: what the child has not
// read yet waits in a bounded queue that the executor flushes.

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

#include "base/result.hpp"

namespace qor::shell {

struct LaunchSpec {
  std::filesystem::path program;
  std::vector<std::string> args;
  // Set on top of the host's own environment, replacing a variable of the same name.
  std::vector<std::pair<std::string, std::string>> env;
  // Left out of what the child inherits from the host's environment.
  std::vector<std::string> unset;
};

class ChildProcess : public std::enable_shared_from_this<ChildProcess> {
 public:
  // Bytes written but not yet taken by the child; past this a write fails.
  static constexpr std::size_t kInputQueueLimit = 4u << 20;
  // What is still read from a stream after the child has ended (a helper it
  // left behind may hold the stream open and keep writing).
  static constexpr std::size_t kReadAfterExitLimit = 2u << 20;

  // Starts the program; the failure text says why it did not start.
  static Result<std::shared_ptr<ChildProcess>> start(asio::any_io_executor ex, const LaunchSpec& launch);

  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Queues all bytes for the child's standard input, whole or not at all;
  // fails with "vovi is not reading its input" when the queue is full.
  Status write(std::string_view bytes);
  // Bytes queued and not yet taken by the child.
  std::size_t queued() const;
  // Kills the child; a failure (already gone) is ignored. Never signals
  // another process, even after the child has been reaped.
  void kill();
  // Reads what the child wrote; 0 at the end of the stream. Once the child
  // has ended, only what is already there is read, so a stream held open by
  // another process never keeps a read waiting.
  asio::awaitable<std::size_t> read_stdout(std::span<char> into);
  asio::awaitable<std::size_t> read_stderr(std::span<char> into);
  // Waits for the child to end; its exit code, absent when it was ended by a
  // signal. May be awaited more than once; ends pending reads.
  asio::awaitable<std::optional<int>> wait_exit();
  bool exited() const;
  int pid() const;

  struct Impl;
  explicit ChildProcess(std::unique_ptr<Impl> impl);

 private:
  void flush_when_ready();
  std::unique_ptr<Impl> impl_;
};

// The path of the running executable's folder.
std::filesystem::path executable_dir();

// The program `name` in `dir`, with the platform's executable suffix.
std::filesystem::path program_beside(const std::filesystem::path& dir, std::string_view name);

}  // namespace qor::shell
