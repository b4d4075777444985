#pragma once
// One host per user on Windows: a named mutex for the user decides which
// launch is the running host; a later launch hands its arguments to it
// through a named pipe of the same user and ends.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <windows.h>

#include "base/result.hpp"
#include "windows/win_security.hpp"

namespace qor::platform {

class SingleInstance {
 public:
  enum class Role { running_host, handed_over, failed };
  using SecondLaunch = std::function<void(std::vector<std::string> args)>;

  // `on_second_launch` runs on the hand-over's own thread with the other
  // launch's arguments (program path first); the host posts from there to
  // its UI thread. A later launch hands over only to a host of `caller`'s
  // user and session: this process's own unless a test names another.
  SingleInstance(std::string app_id, SecondLaunch on_second_launch,
                 std::optional<win::ProcessIdentity> caller = std::nullopt);
  ~SingleInstance();

  // Decides this process's role; with handed_over the arguments have
  // reached the running host.
  Role claim(const std::vector<std::string>& args);
  // The running host hears later launches; false when its pipe could not
  // be made (another program holds the name).
  bool listening() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The mutex's and the pipe's names for this user: the same for every launch
// by one user, different for another user.
std::wstring instance_name(const std::string& app_id);

// The process serving `pipe` (a client's end) when it runs as `caller`'s
// user in `caller`'s session; else why not.
Result<DWORD> check_pipe_server(HANDLE pipe, const win::ProcessIdentity& caller);

// The arguments as one hand-over message, and back.
std::string pack_arguments(const std::vector<std::string>& args);
std::vector<std::string> unpack_arguments(const std::string& bytes);

}  // namespace qor::platform
