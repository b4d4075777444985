/*
 * Decides whether this launch becomes the running host or hands its arguments to a host already
 * running. claim prefers the session bus through GApplication registration and its command-line
 * forwarding; with no bus, or when registration fails, it falls back to a lock file and a Unix
 * socket in the user's runtime folder. As host, the socket service reads each second launch's
 * NUL-separated arguments asynchronously, under a deadline and a size limit, and passes them to
 * on_second_launch. release, also run by the destructor, detaches pending reads, gives back the
 * bus name, stops the socket and drops the lock.
 */
#include "linux/shell/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "base/log.hpp"

namespace qor::platform {

struct SingleInstance::Impl {
  std::string app_id;
  SecondLaunch on_second_launch;
  GApplication* app = nullptr;
  // Held open for as long as this process is the socket host; the flock lasts while the descriptor
  // stays open.
  int lock_fd = -1;
  GSocketService* service = nullptr;
  // Set by claim_by_socket and unlinked by release.
  std::string socket_path;

  // Runs in the host for each remote launch; the status returned here becomes the remote's result
  // in claim.
  static int on_command_line(GApplication*, GApplicationCommandLine* line, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(line, &argc);
    std::vector<std::string> args(argv, argv + argc);
    g_strfreev(argv);
    if (self->on_second_launch) self->on_second_launch(std::move(args));
    return 0;
  }

  // One second launch's arguments arriving over the socket. They are read
  // without ever waiting on the UI thread, and a launch that has not sent
  // everything within a few seconds is dropped.
  struct Incoming {
    Impl* self;
    GSocketConnection* connection;
    // Each Incoming owns its cancellable; the deadline fires it, and so does release.
    GCancellable* cancel = g_cancellable_new();
    guint deadline = 0;
    std::string bytes;
    // The read target must outlive the pending read, which is why it sits in this heap object.
    char buf[4096];
  };
  // Pending connections, kept so release can detach them from this Impl.
  std::vector<Incoming*> incoming;
  static constexpr guint kHandOverSeconds = 5;
  // 1 << 20 = 1048576 bytes.
  static constexpr std::size_t kHandOverLimit = 1u << 20;

  static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // The connection is referenced so it outlives this signal; returning TRUE claims it.
    auto* in = new Incoming{self, G_SOCKET_CONNECTION(g_object_ref(connection))};
    self->incoming.push_back(in);
    in->deadline = g_timeout_add_seconds(kHandOverSeconds, [](gpointer d) -> gboolean {
      auto* in = static_cast<Incoming*>(d);
      // Zeroed so finish does not remove a source that has already ended.
      in->deadline = 0;
      g_cancellable_cancel(in->cancel);
      return G_SOURCE_REMOVE;
    }, in);
    read_more(in);
    return TRUE;
  }

  static void read_more(Incoming* in) {
    GInputStream* stream = g_io_stream_get_input_stream(G_IO_STREAM(in->connection));
    g_input_stream_read_async(stream, in->buf, sizeof in->buf, G_PRIORITY_DEFAULT, in->cancel, &Impl::on_read, in);
  }

  static void on_read(GObject* stream, GAsyncResult* result, gpointer data) {
    auto* in = static_cast<Incoming*>(data);
    // n < 0 is an error, including the cancellation from the deadline or release; n == 0 is the
    // end of the stream.
    const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(stream), result, nullptr);
    // After release, self is null and nothing more is read or delivered.
    if (n > 0 && in->self != nullptr) {
      in->bytes.append(in->buf, static_cast<std::size_t>(n));
      // The limit is checked after appending, so a total of up to 1048576 bytes keeps reading and
      // one read past it drops the launch.
      if (in->bytes.size() <= kHandOverLimit) return read_more(in);
    }
    // The end of the stream is the end of the arguments; an error, the
    // deadline or too many bytes drop them.
    if (n == 0 && in->self != nullptr) in->self->deliver(in->bytes);
    finish(in);
  }

  static void finish(Incoming* in) {
    if (in->self != nullptr) std::erase(in->self->incoming, in);
    if (in->deadline != 0) g_source_remove(in->deadline);
    g_object_unref(in->cancel);
    g_object_unref(in->connection);
    delete in;
  }

  // Splits on NUL: "app\0--x\0" gives {"app", "--x"}, a trailing NUL adds no empty argument,
  // "a\0\0b" gives {"a", "", "b"}, and no bytes give no arguments.
  void deliver(const std::string& bytes) {
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < bytes.size()) {
      const auto end = bytes.find('\0', start);
      args.push_back(bytes.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    if (on_second_launch) on_second_launch(std::move(args));
  }

  std::filesystem::path runtime_dir() const {
    const char* dir = g_get_user_runtime_dir();
    return dir != nullptr ? std::filesystem::path(dir) : std::filesystem::temp_directory_path();
  }

  Role claim_by_socket(const std::vector<std::string>& args) {
    const auto dir = runtime_dir();
    const auto lock_path = (dir / (app_id + ".lock")).string();
    socket_path = (dir / (app_id + ".sock")).string();
    // Mode 0600 keeps the lock file the user's own.
    lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd < 0) return Role::failed;
    // LOCK_NB makes a held lock fail at once, sending this launch down the client path.
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
      ::unlink(socket_path.c_str());
      service = g_socket_service_new();
      GSocketAddress* address = g_unix_socket_address_new(socket_path.c_str());
      GError* error = nullptr;
      const bool ok = g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                                    G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error);
      g_object_unref(address);
      if (!ok) {
        log::warn("could not listen for a second launch: " + std::string(error->message));
        g_error_free(error);
        // Still the host without a listener; later launches then fail after their retries.
        return Role::running_host;
      }
      ::chmod(socket_path.c_str(), 0600);
      g_signal_connect(service, "incoming", G_CALLBACK(&Impl::on_incoming), this);
      g_socket_service_start(service);
      return Role::running_host;
    }
    ::close(lock_fd);
    lock_fd = -1;
    // The running host may still be starting: give its socket a moment.
    std::string payload;
    for (const auto& a : args) {
      payload += a;
      payload += '\0';
    }
    // 50 tries 100 ms apart give a host about five seconds to start listening.
    for (int attempt = 0; attempt < 50; ++attempt) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      // A path that does not fit sun_path, with room for its terminating NUL, cannot be connected
      // to.
      if (socket_path.size() >= sizeof addr.sun_path) {
        ::close(fd);
        return Role::failed;
      }
      std::copy(socket_path.begin(), socket_path.end(), addr.sun_path);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        std::size_t sent = 0;
        while (sent < payload.size()) {
          const auto n = ::write(fd, payload.data() + sent, payload.size() - sent);
          if (n <= 0) break;
          sent += static_cast<std::size_t>(n);
        }
        ::close(fd);
        // Handed over only when every byte was written; closing gives the host the end of stream
        // that triggers deliver.
        return sent == payload.size() ? Role::handed_over : Role::failed;
      }
      ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return Role::failed;
  }
};

SingleInstance::SingleInstance(std::string app_id, SecondLaunch on_second_launch) : impl_(std::make_unique<Impl>()) {
  impl_->app_id = std::move(app_id);
  impl_->on_second_launch = std::move(on_second_launch);
}

SingleInstance::~SingleInstance() { release(); }

void SingleInstance::release() {
  // Reads still under way end with the cancellation and deliver nothing.
  for (auto* in : impl_->incoming) {
    // Detached, so when its read ends with the cancellation on_read only frees the Incoming.
    in->self = nullptr;
    if (in->deadline != 0) g_source_remove(in->deadline);
    in->deadline = 0;
    g_cancellable_cancel(in->cancel);
  }
  impl_->incoming.clear();
  // Dropping the application gives its name on the bus back; the flush
  // sends that before anything this process starts next can ask for it.
  if (impl_->app != nullptr) {
    g_object_unref(impl_->app);
    impl_->app = nullptr;
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr); bus != nullptr) {
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
  }
  if (impl_->service != nullptr) {
    g_socket_service_stop(impl_->service);
    g_socket_listener_close(G_SOCKET_LISTENER(impl_->service));
    g_object_unref(impl_->service);
    impl_->service = nullptr;
    ::unlink(impl_->socket_path.c_str());
  }
  if (impl_->lock_fd >= 0) ::close(impl_->lock_fd);
  // Every field is reset, so a second release, such as the destructor's after an explicit call,
  // does nothing.
  impl_->lock_fd = -1;
}

SingleInstance::Role SingleInstance::claim(const std::vector<std::string>& args, bool use_bus) {
  if (use_bus) {
    // Without a reachable session bus GApplication quietly runs every launch
    // as its own host; notice that here and use the socket instead.
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
      log::debug("no session bus for the single-instance check: " + std::string(error->message));
      g_error_free(error);
      return impl_->claim_by_socket(args);
    }
    g_object_unref(bus);
    // With HANDLES_COMMAND_LINE, running a remote instance sends its arguments to the primary's
    // command-line signal.
    impl_->app = g_application_new(impl_->app_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    g_signal_connect(impl_->app, "command-line", G_CALLBACK(&Impl::on_command_line), impl_.get());
    if (!g_application_register(impl_->app, nullptr, &error)) {
      log::debug("single-instance registration failed: " + std::string(error->message));
      g_error_free(error);
      g_object_unref(impl_->app);
      impl_->app = nullptr;
      return impl_->claim_by_socket(args);
    }
    // The primary instance on the bus is the host.
    if (!g_application_get_is_remote(impl_->app)) return Role::running_host;
    std::vector<char*> argv;
    // The pointers point into args, which outlive the call; the list ends with a null pointer.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Run as a remote, it forwards the arguments and returns the primary's status, which
    // on_command_line sets to 0.
    const int status = g_application_run(impl_->app, static_cast<int>(args.size()), argv.data());
    return status == 0 ? Role::handed_over : Role::failed;
  }
  return impl_->claim_by_socket(args);
}

}  // namespace qor::platform
