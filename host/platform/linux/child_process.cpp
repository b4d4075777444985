/*
 * Starts a child program with posix_spawn, its three standard streams on pipes, and tracks it
 * through a pidfd on an asio executor. Writes to its input go straight into the non-blocking pipe
 * while nothing is queued; what the pipe refuses waits in a queue that flush_when_ready drains on
 * the executor, wiping the bytes it has written, with write_mutex guarding the queue. Output and
 * error are read by coroutines, and wait_exit reaps the child, then sets `ended` and cancels
 * pending reads, so later reads take only what is already buffered, up to a budget. write and
 * flush_when_ready call shared_from_this, so a ChildProcess must be owned by a shared_ptr, as
 * start makes it.
 */
#include "shell/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include <asio/post.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>

#include "base/wipe.hpp"

// The host's own environment, which merged_environment copies for the child.
extern char** environ;

namespace qor::shell {
namespace {

std::string errno_text(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

// Raw syscalls, returning -1 with errno set on failure; a pidfd signal reaches the process the
// descriptor was opened for, not a later one reusing its pid.
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfd_send_signal(int pidfd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0)); }

// A closed pipe must give the writer an error, not end the host.
void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// An owning descriptor: -1 means none, a move leaves the source at -1, and release hands the
// descriptor over without closing it.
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

// Both ends are opened close-on-exec; dup2 onto 0, 1 and 2 clears that flag only on the copies, so
// the child keeps just those.
struct Pipe {
  Fd read, write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(errno_text("pipe", errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// Drops every host variable named in launch.unset or launch.env, then appends launch.env's pairs;
// a host PATH=/a with env {PATH, /b} gives the child PATH=/b only once. Entries without '=' are
// kept.
std::vector<std::string> merged_environment(const LaunchSpec& launch) {
  std::set<std::string, std::less<>> left_out(launch.unset.begin(), launch.unset.end());
  for (const auto& [name, value] : launch.env) left_out.insert(name);
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    const auto eq = entry.find('=');
    if (eq != std::string_view::npos && left_out.count(entry.substr(0, eq))) continue;
    out.emplace_back(entry);
  }
  for (const auto& [name, value] : launch.env) out.push_back(name + "=" + value);
  return out;
}

// Reads what a stream already holds without waiting; 0 when nothing is there
// or the budget is spent.
std::size_t read_ready(asio::posix::stream_descriptor& d, std::span<char> into, std::size_t& budget) {
  if (budget == 0) return 0;
  asio::error_code ec;
  // Non-blocking, read_some reports would_block instead of waiting; that, end of file and any
  // other error all give 0.
  d.non_blocking(true, ec);
  const std::size_t n = d.read_some(asio::buffer(into.data(), std::min(into.size(), budget)), ec);
  if (ec) return 0;
  budget -= n;
  return n;
}

}  // namespace

struct ChildProcess::Impl {
  // The asio descriptors take ownership of the released Fds and close them from then on.
  Impl(asio::any_io_executor ex, pid_t p, Fd in, Fd out, Fd err, Fd pfd)
      : pid(p), in(ex, in.release()), out(ex, out.release()), err(ex, err.release()), pidfd(ex, pfd.release()) {}

  pid_t pid;
  asio::posix::stream_descriptor in;
  asio::posix::stream_descriptor out;
  asio::posix::stream_descriptor err;
  asio::posix::stream_descriptor pidfd;

  // The input queue: bytes from `head` on wait for the child. `flushing`
  // while a wait for room is armed on the executor.
  mutable std::mutex write_mutex;
  // Bytes before `head` were already written and wiped; `broken` keeps the first failure's text,
  // and once it is set every later write fails.
  std::string queue;
  std::size_t head = 0;
  bool flushing = false;
  std::string broken;

  // Touched on the executor only.
  bool reaped = false;
  // Stays empty when the child ended by a signal or could not be reaped.
  std::optional<int> exit_code;
  // Per stream, how many bytes read_ready may still take after the child ended.
  std::size_t out_budget = kReadAfterExitLimit;
  std::size_t err_budget = kReadAfterExitLimit;
  std::atomic<bool> ended{false};

  std::size_t pending() const { return queue.size() - head; }

  // Writes what the pipe takes now and drops it from `bytes`; false with
  // `broken` set when the pipe failed.
  bool write_some(std::string_view& bytes) {
    // A short write drops what was taken and tries again; EAGAIN returns true with the rest left
    // in `bytes` for the queue.
    while (!bytes.empty()) {
      const ssize_t n = ::write(in.native_handle(), bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        broken = std::strerror(errno);
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Writes from the queue; what was written is wiped as it goes, since an
  // answer may carry a secret.
  bool write_queued() {
    std::string_view rest(queue.data() + head, queue.size() - head);
    const bool ok = write_some(rest);
    // Bytes written in this call: with a queue of 10 bytes, head 2 and 3 left unwritten, done is 5
    // and head becomes 7.
    const std::size_t done = queue.size() - head - rest.size();
    wipe_bytes(queue.data() + head, done);
    head += done;
    // A drained or failed queue is wiped whole; otherwise, once more than half of it is written
    // prefix, that prefix is erased so the queue does not grow without end.
    if (!ok || head == queue.size()) {
      wipe(queue);
      head = 0;
    } else if (head > queue.size() / 2) {
      queue.erase(0, head);
      wipe_spare(queue);
      head = 0;
    }
    return ok;
  }
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ChildProcess::~ChildProcess() {
  // Only a non-blocking reap; a child still running here is not waited for.
  if (!impl_->reaped) {
    int status = 0;
    ::waitpid(impl_->pid, &status, WNOHANG);
  }
}

// The host ignores SIGPIPE before any write, and each failure returns the text of the step that
// failed.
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

  // The child starts with an empty signal mask and SIGPIPE at its default, since the host's
  // ignored SIGPIPE would otherwise carry across exec.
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

  // argv[0] is the program path; args_store and env_store own the strings that argv and envp point
  // into until posix_spawn returns.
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
  // posix_spawn returns its error number rather than setting errno.
  if (rc != 0) return fail(errno_text(program.c_str(), rc));

  // The host closes the child's ends of the pipes, so that closing the input gives the child end
  // of file and the child's exit gives the host end of file on output and error.
  in->read.reset();
  out->write.reset();
  // Writes never wait for the child; what it has not taken yet is queued.
  ::fcntl(in->write.fd, F_SETFL, ::fcntl(in->write.fd, F_GETFL) | O_NONBLOCK);
  err->write.reset();
  Fd pfd(pidfd_open(pid));
  // Without a pidfd the child could not be tracked, so it is killed and reaped rather than left
  // running.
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

// Fails once the input is broken, or when the waiting bytes plus these would pass
// kInputQueueLimit; only the call that starts the queue arms a flush.
Status ChildProcess::write(std::string_view bytes) {
  bool arm = false;
  {
    std::lock_guard lock(impl_->write_mutex);
    if (!impl_->broken.empty()) return fail(impl_->broken);
    if (impl_->pending() + bytes.size() > kInputQueueLimit) return fail("vovi is not reading its input");
    // Only one writer touches the pipe at a time, and only while nothing
    // waits in the queue (then the flush on the executor writes), so bytes
    // keep their order and frames never interleave.
    if (!impl_->flushing) {
      if (!impl_->write_some(bytes)) return fail(impl_->broken);
      if (!bytes.empty()) arm = impl_->flushing = true;
    }
    impl_->queue.append(bytes);
  }
  // Posted outside the lock; the captured shared_ptr keeps the process alive until the flush runs.
  if (arm) asio::post(impl_->in.get_executor(), [self = shared_from_this()] { self->flush_when_ready(); });
  return {};
}

// Runs on the executor: waits until the pipe has room, writes, and waits
// again while bytes remain.
void ChildProcess::flush_when_ready() {
  // Stops, clearing `flushing`, on a wait error (kept as `broken` if none is set yet), a failed
  // write or an empty queue; otherwise it posts itself again.
  impl_->in.async_wait(asio::posix::stream_descriptor::wait_write, [self = shared_from_this()](asio::error_code ec) {
    std::lock_guard lock(self->impl_->write_mutex);
    if (ec) {
      if (self->impl_->broken.empty()) self->impl_->broken = ec.message();
      self->impl_->flushing = false;
      return;
    }
    if (!self->impl_->write_queued() || self->impl_->pending() == 0) {
      self->impl_->flushing = false;
      return;
    }
    asio::post(self->impl_->in.get_executor(), [self] { self->flush_when_ready(); });
  });
}

std::size_t ChildProcess::queued() const {
  std::lock_guard lock(impl_->write_mutex);
  return impl_->pending();
}

// The signal's result is ignored.
void ChildProcess::kill() { pidfd_send_signal(impl_->pidfd.native_handle(), SIGKILL); }

namespace {

// Before the child ends, waits for data and gives 0 on error or end of file; a read cancelled by
// wait_exit still takes what is already buffered through read_ready.
asio::awaitable<std::size_t> read_from(asio::posix::stream_descriptor& d, std::span<char> into,
                                       const std::atomic<bool>& ended, std::size_t& budget) {
  if (ended) co_return read_ready(d, into, budget);
  auto [ec, n] =
      co_await d.async_read_some(asio::buffer(into.data(), into.size()), asio::experimental::as_tuple(asio::use_awaitable));
  if (ec == asio::error::operation_aborted && ended) co_return read_ready(d, into, budget);
  co_return ec ? 0 : n;
}

}  // namespace

asio::awaitable<std::size_t> ChildProcess::read_stdout(std::span<char> into) {
  return read_from(impl_->out, into, impl_->ended, impl_->out_budget);
}

asio::awaitable<std::size_t> ChildProcess::read_stderr(std::span<char> into) {
  return read_from(impl_->err, into, impl_->ended, impl_->err_budget);
}

asio::awaitable<std::optional<int>> ChildProcess::wait_exit() {
  // Tries a non-blocking waitpid, waiting between tries for the pidfd to become readable, which
  // happens when the child exits; a waitpid error other than EINTR counts as reaped, with no exit
  // code.
  while (!impl_->reaped) {
    int status = 0;
    const pid_t r = ::waitpid(impl_->pid, &status, WNOHANG);
    if (r == impl_->pid) {
      impl_->reaped = true;
      if (WIFEXITED(status)) impl_->exit_code = WEXITSTATUS(status);
      break;
    }
    if (r < 0 && errno != EINTR) {
      impl_->reaped = true;
      break;
    }
    auto [ec] = co_await impl_->pidfd.async_wait(asio::posix::stream_descriptor::wait_read,
                                                 asio::experimental::as_tuple(asio::use_awaitable));
    // A failed wait on the pidfd returns no code and leaves the child unreaped, so `ended` stays
    // unset.
    if (ec && ec != asio::error::interrupted && !impl_->reaped) co_return std::nullopt;
  }
  // The exchange makes the cancel happen once, even when wait_exit is called again.
  if (!impl_->ended.exchange(true)) {
    // The child is gone: reads stop waiting for streams another process may hold.
    asio::error_code ignored;
    impl_->out.cancel(ignored);
    impl_->err.cancel(ignored);
  }
  co_return impl_->exit_code;
}

bool ChildProcess::exited() const { return impl_->ended; }

int ChildProcess::pid() const { return impl_->pid; }

// Falls back to the current folder when /proc/self/exe cannot be read, and to an empty path when
// that fails too.
std::filesystem::path executable_dir() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path(ec);
  return self.parent_path();
}

// Joins the name as given, without checking that the file exists.
std::filesystem::path program_beside(const std::filesystem::path& dir, std::string_view name) { return dir / name; }

}  // namespace qor::shell
