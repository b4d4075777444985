#include "windows/shell/single_instance.hpp"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/log.hpp"
#include "windows/win_handle.hpp"
#include "windows/win_security.hpp"
#include "windows/win_text.hpp"

namespace qor::platform {
namespace {

constexpr DWORD kHandOverMillis = 5000;
// A later launch keeps trying for longer than the host gives one launch, so
// one that never sends cannot turn the next one away.
constexpr DWORD kConnectMillis = 2 * kHandOverMillis;
constexpr std::size_t kHandOverLimit = 1u << 20;

// Waits for an overlapped operation, the stop event or the time-out; false
// unless the operation completed.
bool wait_io(HANDLE pipe, OVERLAPPED& ov, HANDLE stop, DWORD millis, DWORD& transferred) {
  HANDLE events[2] = {ov.hEvent, stop};
  const DWORD r = ::WaitForMultipleObjects(2, events, FALSE, millis);
  if (r != WAIT_OBJECT_0) {
    ::CancelIoEx(pipe, &ov);
    ::GetOverlappedResult(pipe, &ov, &transferred, TRUE);
    return false;
  }
  return ::GetOverlappedResult(pipe, &ov, &transferred, FALSE) != 0;
}

// One read or write on a later launch's end of the pipe, given what is left
// of its deadline: a host that stops answering never holds the launch up.
bool transfer(HANDLE pipe, bool write, char* data, DWORD size, std::chrono::steady_clock::time_point until,
              DWORD& done) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  win::Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return false;
  OVERLAPPED ov{};
  ov.hEvent = event.get();
  const BOOL started = write ? ::WriteFile(pipe, data, size, nullptr, &ov) : ::ReadFile(pipe, data, size, nullptr, &ov);
  if (!started && ::GetLastError() != ERROR_IO_PENDING) return false;
  if (::WaitForSingleObject(event.get(), static_cast<DWORD>(left.count())) != WAIT_OBJECT_0) {
    ::CancelIoEx(pipe, &ov);
    ::GetOverlappedResult(pipe, &ov, &done, TRUE);
    return false;
  }
  return ::GetOverlappedResult(pipe, &ov, &done, FALSE) != 0;
}

}  // namespace

Result<DWORD> check_pipe_server(HANDLE pipe, const win::ProcessIdentity& caller) {
  ULONG pid = 0;
  if (!::GetNamedPipeServerProcessId(pipe, &pid)) return fail("the pipe does not name its server: " + win::last_error_text());
  const std::string who = "process " + std::to_string(pid);
  win::Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return fail(who + " cannot be examined: " + win::last_error_text());
  const auto identity = win::identity_of(process.get());
  if (!identity) return fail(who + "'s user cannot be read: " + win::last_error_text());
  if (identity->user_sid != caller.user_sid) return fail(who + " runs as another user");
  if (identity->session != caller.session) return fail(who + " runs in another session");
  return static_cast<DWORD>(pid);
}

std::wstring instance_name(const std::string& app_id) { return win::widen(app_id) + L"-" + win::user_sid_text(); }

std::string pack_arguments(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) {
    out += a;
    out.push_back('\0');
  }
  return out;
}

std::vector<std::string> unpack_arguments(const std::string& bytes) {
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const auto end = bytes.find('\0', start);
    args.push_back(bytes.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return args;
}

struct SingleInstance::Impl {
  std::string app_id;
  SecondLaunch on_second_launch;
  std::optional<win::ProcessIdentity> caller;
  bool listening = false;
  win::Handle mutex;
  win::Handle stop{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  std::thread listener;

  std::wstring pipe_name() const { return L"\\\\.\\pipe\\" + instance_name(app_id); }

  // The running host's side: one second launch at a time, each given a few
  // seconds to send its arguments.
  void listen(win::Handle first) {
    win::Handle pipe = std::move(first);
    win::Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    for (;;) {
      OVERLAPPED ov{};
      ov.hEvent = event.get();
      ::ResetEvent(event.get());
      DWORD n = 0;
      bool connected = ::ConnectNamedPipe(pipe.get(), &ov) != 0;
      if (!connected) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_PIPE_CONNECTED) {
          connected = true;
        } else if (code == ERROR_IO_PENDING) {
          connected = wait_io(pipe.get(), ov, stop.get(), INFINITE, n);
        }
      }
      if (::WaitForSingleObject(stop.get(), 0) == WAIT_OBJECT_0) return;
      if (connected) receive(pipe.get(), event.get());
      ::FlushFileBuffers(pipe.get());
      ::DisconnectNamedPipe(pipe.get());
    }
  }

  // Reads exactly `size` bytes before the deadline.
  bool read_exactly(HANDLE pipe, HANDLE event, char* into, std::size_t size,
                    std::chrono::steady_clock::time_point until) {
    std::size_t got = 0;
    while (got < size) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      OVERLAPPED ov{};
      ov.hEvent = event;
      ::ResetEvent(event);
      DWORD n = 0;
      const auto chunk = static_cast<DWORD>(std::min<std::size_t>(size - got, 64 * 1024));
      if (!::ReadFile(pipe, into + got, chunk, &n, &ov)) {
        if (::GetLastError() != ERROR_IO_PENDING) return false;
        if (!wait_io(pipe, ov, stop.get(), static_cast<DWORD>(left.count()), n)) return false;
      } else if (!::GetOverlappedResult(pipe, &ov, &n, FALSE)) {
        return false;
      }
      if (n == 0) return false;
      got += n;
    }
    return true;
  }

  // One hand-over: the length of the arguments (four bytes, little-endian),
  // the arguments, then one byte back so the other launch knows they arrived.
  void receive(HANDLE pipe, HANDLE event) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHandOverMillis);
    unsigned char header[4];
    if (!read_exactly(pipe, event, reinterpret_cast<char*>(header), sizeof header, until)) return;
    const std::size_t size = header[0] | header[1] << 8 | header[2] << 16 | static_cast<std::size_t>(header[3]) << 24;
    if (size > kHandOverLimit) return;
    std::string bytes(size, '\0');
    if (!read_exactly(pipe, event, bytes.data(), size, until)) return;
    OVERLAPPED ov{};
    ov.hEvent = event;
    ::ResetEvent(event);
    DWORD n = 0;
    const char ack = 1;
    if (!::WriteFile(pipe, &ack, 1, &n, &ov)) {
      if (::GetLastError() != ERROR_IO_PENDING || !wait_io(pipe, ov, stop.get(), kHandOverMillis, n)) return;
    }
    if (on_second_launch) on_second_launch(unpack_arguments(bytes));
  }

  HANDLE create_pipe() const {
    // Only this user and the system may open it; the first instance flag keeps
    // another process from owning the name first.
    win::OwnerOnly security;
    if (security.get() == nullptr) return nullptr;
    return ::CreateNamedPipeW(pipe_name().c_str(),
                              PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                              PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 64,
                              64 * 1024, 0, security.get());
  }

  Role hand_over(const std::vector<std::string>& args) const {
    const std::string packed = pack_arguments(args);
    if (packed.size() > kHandOverLimit) return Role::failed;
    std::string message(4, '\0');
    for (int i = 0; i < 4; ++i) message[static_cast<std::size_t>(i)] = static_cast<char>(packed.size() >> (8 * i) & 0xff);
    message += packed;
    const std::wstring name = pipe_name();
    // The running host may still be starting, or busy with another launch;
    // the error for a pipe that is taken differs between systems, so any
    // failure to open is retried until the deadline.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectMillis);
    const auto me = caller ? caller : win::own_identity();
    if (!me) {
      log::warn("will not hand over: this launch's own user cannot be read: " + win::last_error_text());
      return Role::failed;
    }
    while (std::chrono::steady_clock::now() < until) {
      // Identification only: whatever serves the name may learn who asks,
      // never act as them (a client's default lets the server impersonate it).
      win::Handle pipe(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
      if (!pipe) {
        if (::GetLastError() == ERROR_PIPE_BUSY) ::WaitNamedPipeW(name.c_str(), 100);
        else std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      // Another user's program may have taken the name first: the link and
      // the arguments go only to a host of this user in this session.
      const auto server = check_pipe_server(pipe.get(), *me);
      if (!server) {
        log::warn("will not hand over to the program behind qor's pipe: " + server.error());
        return Role::failed;
      }
      // The running host brings its window forward for this launch, which
      // the user just asked for; only a foreground launch can pass that on.
      ::AllowSetForegroundWindow(*server);
      const auto exchange_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHandOverMillis);
      std::size_t sent = 0;
      while (sent < message.size()) {
        DWORD n = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(message.size() - sent, 64 * 1024));
        if (!transfer(pipe.get(), true, message.data() + sent, chunk, exchange_until, n) || n == 0) break;
        sent += n;
      }
      char ack = 0;
      DWORD n = 0;
      const bool acknowledged =
          sent == message.size() && transfer(pipe.get(), false, &ack, 1, exchange_until, n) && n == 1 && ack == 1;
      if (!acknowledged) log::warn("the running qor did not take this launch's arguments in time");
      return acknowledged ? Role::handed_over : Role::failed;
    }
    return Role::failed;
  }
};

SingleInstance::SingleInstance(std::string app_id, SecondLaunch on_second_launch,
                               std::optional<win::ProcessIdentity> caller)
    : impl_(std::make_unique<Impl>()) {
  impl_->app_id = std::move(app_id);
  impl_->on_second_launch = std::move(on_second_launch);
  impl_->caller = std::move(caller);
}

bool SingleInstance::listening() const { return impl_->listening; }

SingleInstance::~SingleInstance() {
  ::SetEvent(impl_->stop.get());
  if (impl_->listener.joinable()) impl_->listener.join();
}

SingleInstance::Role SingleInstance::claim(const std::vector<std::string>& args) {
  const std::wstring mutex_name = L"Local\\" + instance_name(impl_->app_id);
  impl_->mutex = win::Handle(::CreateMutexW(nullptr, FALSE, mutex_name.c_str()));
  if (!impl_->mutex) return Role::failed;
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    impl_->mutex.reset();
    return impl_->hand_over(args);
  }
  win::Handle first(impl_->create_pipe());
  if (!first) {
    // Someone else holds the name; this host runs without hand-overs and
    // says so where the user looks.
    log::warn("could not listen for a second launch: " + win::last_error_text());
    return Role::running_host;
  }
  impl_->listening = true;
  impl_->listener = std::thread([impl = impl_.get(), pipe = first.release()]() mutable {
    impl->listen(win::Handle(pipe));
  });
  return Role::running_host;
}

}  // namespace qor::platform
