#include "shell/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>

extern char** environ;

namespace qor::shell {
namespace {

std::string errno_text(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfd_send_signal(int pidfd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0)); }

// A closed pipe must give the writer an error, not end the host.
void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset();
    fd = std::exchange(o.fd, -1);
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int release() { return std::exchange(fd, -1); }
};

struct Pipe {
  Fd read, write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(errno_text("pipe", errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

std::vector<std::string> merged_environment(const LaunchSpec& launch) {
  std::set<std::string> replaced;
  for (const auto& [name, value] : launch.env) replaced.insert(name);
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    const auto eq = entry.find('=');
    if (eq != std::string_view::npos && replaced.count(std::string(entry.substr(0, eq)))) continue;
    out.emplace_back(entry);
  }
  for (const auto& [name, value] : launch.env) out.push_back(name + "=" + value);
  return out;
}

}  // namespace

struct ChildProcess::Impl {
  Impl(asio::any_io_executor ex, pid_t p, Fd in, Fd out, Fd err, Fd pfd)
      : pid(p), stdin_fd(std::move(in)), out(ex, out.release()), err(ex, err.release()), pidfd(ex, pfd.release()) {}

  pid_t pid;
  Fd stdin_fd;
  asio::posix::stream_descriptor out;
  asio::posix::stream_descriptor err;
  asio::posix::stream_descriptor pidfd;
  std::mutex write_mutex;
  bool reaped = false;
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ChildProcess::~ChildProcess() {
  if (!impl_->reaped) {
    int status = 0;
    ::waitpid(impl_->pid, &status, WNOHANG);
  }
}

Result<std::shared_ptr<ChildProcess>> ChildProcess::start(asio::any_io_executor ex, const LaunchSpec& launch) {
  ignore_sigpipe_once();
  auto in = make_pipe();
  if (!in) return fail(in.error());
  auto out = make_pipe();
  if (!out) return fail(out.error());
  auto err = make_pipe();
  if (!err) return fail(err.error());

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in->read.fd, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out->write.fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err->write.fd, STDERR_FILENO);
  // The child inherits nothing of the host but its three streams.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const std::string program = launch.program.string();
  std::vector<std::string> args_store;
  args_store.push_back(program);
  args_store.insert(args_store.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv;
  for (auto& a : args_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_store = merged_environment(launch);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(errno_text(program.c_str(), rc));

  in->read.reset();
  out->write.reset();
  err->write.reset();
  Fd pfd(pidfd_open(pid));
  if (pfd.fd < 0) {
    const int e = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return fail(errno_text("pidfd_open", e));
  }
  auto impl = std::make_unique<Impl>(ex, pid, std::move(in->write), std::move(out->read), std::move(err->read),
                                     std::move(pfd));
  return std::make_shared<ChildProcess>(std::move(impl));
}

Status ChildProcess::write_all(std::string_view bytes) {
  std::lock_guard lock(impl_->write_mutex);
  while (!bytes.empty()) {
    const ssize_t n = ::write(impl_->stdin_fd.fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void ChildProcess::kill() { pidfd_send_signal(impl_->pidfd.native_handle(), SIGKILL); }

asio::awaitable<std::size_t> ChildProcess::read_stdout(std::span<char> into) {
  auto [ec, n] = co_await impl_->out.async_read_some(asio::buffer(into.data(), into.size()),
                                                     asio::experimental::as_tuple(asio::use_awaitable));
  co_return ec ? 0 : n;
}

asio::awaitable<std::size_t> ChildProcess::read_stderr(std::span<char> into) {
  auto [ec, n] = co_await impl_->err.async_read_some(asio::buffer(into.data(), into.size()),
                                                     asio::experimental::as_tuple(asio::use_awaitable));
  co_return ec ? 0 : n;
}

asio::awaitable<std::optional<int>> ChildProcess::wait_exit() {
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(impl_->pid, &status, WNOHANG);
    if (r == impl_->pid) {
      impl_->reaped = true;
      if (WIFEXITED(status)) co_return WEXITSTATUS(status);
      co_return std::nullopt;
    }
    if (r < 0 && errno != EINTR) {
      impl_->reaped = true;
      co_return std::nullopt;
    }
    auto [ec] = co_await impl_->pidfd.async_wait(asio::posix::stream_descriptor::wait_read,
                                                 asio::experimental::as_tuple(asio::use_awaitable));
    if (ec && ec != asio::error::interrupted) co_return std::nullopt;
  }
}

int ChildProcess::pid() const { return impl_->pid; }

std::filesystem::path executable_dir() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path(ec);
  return self.parent_path();
}

}  // namespace qor::shell
