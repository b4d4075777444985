#include "shell/child_process.hpp"

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <mutex>

#include <asio/post.hpp>
#include <asio/write.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/windows/object_handle.hpp>
#include <asio/windows/stream_handle.hpp>
#include <asio/experimental/as_tuple.hpp>

#include "base/wipe.hpp"
#include "windows/child_command_line.hpp"
#include "windows/win_handle.hpp"
#include "windows/win_security.hpp"
#include "windows/win_text.hpp"

namespace qor::shell {
namespace {

using asio::windows::stream_handle;

// One standard stream: the host's end overlapped (so the runtime can wait on
// it), the child's end plain and inheritable. A named pipe, because anonymous
// pipes cannot be used with overlapped I/O.
struct StreamPipe {
  win::Handle host;
  win::Handle child;
};

Result<StreamPipe> make_stream_pipe(bool child_reads) {
  // A name no other program can guess ahead and an access list for this
  // user alone: between the pipe's making and the child's end opening it,
  // nothing else may take that end and read or write vovi's messages.
  const std::wstring random = win::random_hex();
  if (random.empty()) return fail("pipe: the system's random source failed");
  const std::wstring name = L"\\\\.\\pipe\\qor-child-" + random;
  win::OwnerOnly security;
  if (security.get() == nullptr) return fail("pipe: its access list could not be made: " + win::last_error_text());
  constexpr DWORD kBuffer = 64 * 1024;
  const DWORD direction = child_reads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND;
  win::Handle host(::CreateNamedPipeW(name.c_str(), direction | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                      kBuffer, kBuffer, 0, security.get()));
  if (!host) return fail("pipe: " + win::last_error_text());
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  win::Handle child(::CreateFileW(name.c_str(), child_reads ? GENERIC_READ : GENERIC_WRITE, 0, &inherit,
                                  OPEN_EXISTING, SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
  if (!child) return fail("pipe: " + win::last_error_text());
  return StreamPipe{std::move(host), std::move(child)};
}

bool same_name(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) { return std::towupper(x) == std::towupper(y); });
}

// The host's environment with the launch's changes, as the sorted block
// CreateProcessW takes. Names compare without regard to case, as Windows does.
std::wstring environment_block(const LaunchSpec& launch) {
  std::vector<std::wstring> left_out;
  for (const auto& name : launch.unset) left_out.push_back(win::widen(name));
  for (const auto& [name, value] : launch.env) left_out.push_back(win::widen(name));
  std::vector<std::wstring> entries;
  if (wchar_t* block = ::GetEnvironmentStringsW(); block != nullptr) {
    for (const wchar_t* e = block; *e != L'\0'; e += std::wcslen(e) + 1) {
      std::wstring_view entry(e);
      // Entries such as "=C:=C:\work" keep each drive's current folder.
      const auto eq = entry.find(L'=', 1);
      const auto name = entry.substr(0, eq);
      if (std::any_of(left_out.begin(), left_out.end(), [&](const std::wstring& n) { return same_name(n, name); })) {
        continue;
      }
      entries.emplace_back(entry);
    }
    ::FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : launch.env) entries.push_back(win::widen(name) + L"=" + win::widen(value));
  std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](wchar_t x, wchar_t y) {
      return std::towupper(x) < std::towupper(y);
    });
  });
  std::wstring out;
  for (const auto& e : entries) {
    out += e;
    out.push_back(L'\0');
  }
  out.push_back(L'\0');
  return out;
}

// A thread attribute list naming exactly the handles the child may inherit.
class InheritList {
 public:
  explicit InheritList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    ok_ = ::InitializeProcThreadAttributeList(list_, 1, 0, &size) &&
          ::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                      handles_.size() * sizeof(HANDLE), nullptr, nullptr);
  }
  ~InheritList() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }
  InheritList(const InheritList&) = delete;
  InheritList& operator=(const InheritList&) = delete;

  bool ok() const { return ok_; }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  bool ok_ = false;
};

// Bytes the stream already holds; 0 when it holds none or cannot say.
std::size_t available(stream_handle& s) {
  DWORD avail = 0;
  if (!::PeekNamedPipe(s.native_handle(), nullptr, 0, nullptr, &avail, nullptr)) return 0;
  return avail;
}

}  // namespace

struct ChildProcess::Impl {
  Impl(asio::any_io_executor ex, HANDLE process_handle, DWORD process_id, win::Handle in_h, win::Handle out_h,
       win::Handle err_h)
      : id(process_id),
        process(ex, process_handle),
        in(ex, in_h.release()),
        out(ex, out_h.release()),
        err(ex, err_h.release()) {}

  DWORD id;
  asio::windows::object_handle process;
  stream_handle in;
  stream_handle out;
  stream_handle err;

  // The input queue: bytes waiting for the child; `writing` holds what the
  // one write under way carries.
  mutable std::mutex write_mutex;
  std::string queue;
  std::string writing;
  bool flushing = false;
  std::string broken;

  std::atomic<bool> killed{false};
  // Touched on the executor only.
  bool reaped = false;
  std::optional<int> exit_code;
  std::size_t out_budget = kReadAfterExitLimit;
  std::size_t err_budget = kReadAfterExitLimit;
  std::atomic<bool> ended{false};

  std::size_t pending() const { return queue.size() + writing.size(); }
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ChildProcess::~ChildProcess() = default;

Result<std::shared_ptr<ChildProcess>> ChildProcess::start(asio::any_io_executor ex, const LaunchSpec& launch) {
  auto in = make_stream_pipe(true);
  if (!in) return fail(in.error());
  auto out = make_stream_pipe(false);
  if (!out) return fail(out.error());
  auto err = make_stream_pipe(false);
  if (!err) return fail(err.error());

  // The child inherits nothing of the host but its three streams.
  InheritList inherit({in->child.get(), out->child.get(), err->child.get()});
  if (!inherit.ok()) return fail("process attributes: " + win::last_error_text());
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in->child.get();
  startup.StartupInfo.hStdOutput = out->child.get();
  startup.StartupInfo.hStdError = err->child.get();
  startup.lpAttributeList = inherit.get();

  const std::wstring program = launch.program.wstring();
  std::vector<std::wstring> args{program};
  for (const auto& a : launch.args) args.push_back(win::widen(a));
  std::wstring command_line = win::command_line(args);
  std::wstring env = environment_block(launch);

  // The child starts in its own folder rather than wherever the host was
  // started from (a link's launch, a download folder): what it opens by a
  // relative name is its own.
  const std::wstring folder = launch.program.parent_path().wstring();
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, env.data(),
                        folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &info)) {
    const DWORD code = ::GetLastError();
    return fail(win::narrow(program) + ": " + win::error_text(code));
  }
  ::CloseHandle(info.hThread);
  auto impl = std::make_unique<Impl>(ex, info.hProcess, info.dwProcessId, std::move(in->host), std::move(out->host),
                                     std::move(err->host));
  return std::make_shared<ChildProcess>(std::move(impl));
}

Status ChildProcess::write(std::string_view bytes) {
  bool arm = false;
  {
    std::lock_guard lock(impl_->write_mutex);
    if (!impl_->broken.empty()) return fail(impl_->broken);
    if (impl_->pending() + bytes.size() > kInputQueueLimit) return fail("vovi is not reading its input");
    impl_->queue.append(bytes);
    if (!impl_->flushing) arm = impl_->flushing = true;
  }
  if (arm) asio::post(impl_->in.get_executor(), [self = shared_from_this()] { self->flush_when_ready(); });
  return {};
}

// Runs on the executor: one write at a time carries everything queued so
// far, so bytes keep their order and frames never interleave.
void ChildProcess::flush_when_ready() {
  {
    std::lock_guard lock(impl_->write_mutex);
    impl_->writing.assign(impl_->queue);
    wipe(impl_->queue);
  }
  asio::async_write(impl_->in, asio::buffer(impl_->writing),
                    [self = shared_from_this()](asio::error_code ec, std::size_t) {
                      std::lock_guard lock(self->impl_->write_mutex);
                      // An answer may carry a secret.
                      wipe(self->impl_->writing);
                      if (ec) {
                        if (self->impl_->broken.empty()) self->impl_->broken = ec.message();
                        wipe(self->impl_->queue);
                        self->impl_->flushing = false;
                        return;
                      }
                      if (self->impl_->queue.empty()) {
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

void ChildProcess::kill() {
  // The handle keeps the process object alive, so this never reaches another
  // process that took the same id.
  if (::TerminateProcess(impl_->process.native_handle(), 1)) impl_->killed = true;
}

namespace {

asio::awaitable<std::size_t> read_ready(stream_handle& s, std::span<char> into, std::size_t& budget) {
  const std::size_t n = std::min({available(s), into.size(), budget});
  if (n == 0) co_return 0;
  auto [ec, got] = co_await s.async_read_some(asio::buffer(into.data(), n), asio::experimental::as_tuple(asio::use_awaitable));
  if (ec) co_return 0;
  budget -= got;
  co_return got;
}

asio::awaitable<std::size_t> read_from(stream_handle& s, std::span<char> into, const std::atomic<bool>& ended,
                                       std::size_t& budget) {
  if (ended) co_return co_await read_ready(s, into, budget);
  auto [ec, n] =
      co_await s.async_read_some(asio::buffer(into.data(), into.size()), asio::experimental::as_tuple(asio::use_awaitable));
  if (ec == asio::error::operation_aborted && ended) co_return co_await read_ready(s, into, budget);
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
  if (!impl_->reaped) {
    auto [ec] = co_await impl_->process.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    if (ec && !impl_->reaped) co_return std::nullopt;
    if (!impl_->reaped) {
      impl_->reaped = true;
      DWORD code = 0;
      // A child the host killed ended without a code of its own.
      if (::GetExitCodeProcess(impl_->process.native_handle(), &code) && !impl_->killed) {
        impl_->exit_code = static_cast<int>(code);
      }
    }
  }
  if (!impl_->ended.exchange(true)) {
    // The child is gone: reads stop waiting for streams another process may
    // hold, and a write it will never take ends now (a write still pending
    // would otherwise keep the runtime from ever shutting down).
    asio::error_code ignored;
    impl_->out.cancel(ignored);
    impl_->err.cancel(ignored);
    impl_->in.cancel(ignored);
  }
  co_return impl_->exit_code;
}

bool ChildProcess::exited() const { return impl_->ended; }

int ChildProcess::pid() const { return static_cast<int>(impl_->id); }

std::filesystem::path executable_dir() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return std::filesystem::current_path();
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  return std::filesystem::path(win::without_long_path_prefix(path)).parent_path();
}

std::filesystem::path program_beside(const std::filesystem::path& dir, std::string_view name) {
  return dir / (win::widen(name) + L".exe");
}

}  // namespace qor::shell
