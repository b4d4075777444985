#pragma once
// One host per user on Windows: a named mutex for the user decides which
// launch is the running host; a later launch hands its arguments to it
// through a named pipe of the same user and ends.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qor::platform {

class SingleInstance {
 public:
  enum class Role { running_host, handed_over, failed };
  using SecondLaunch = std::function<void(std::vector<std::string> args)>;

  // `on_second_launch` runs on the hand-over's own thread with the other
  // launch's arguments (program path first); the host posts from there to
  // its UI thread.
  SingleInstance(std::string app_id, SecondLaunch on_second_launch);
  ~SingleInstance();

  // Decides this process's role; with handed_over the arguments have
  // reached the running host.
  Role claim(const std::vector<std::string>& args);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The mutex's and the pipe's names for this user: the same for every launch
// by one user, different for another user.
std::wstring instance_name(const std::string& app_id);

// The arguments as one hand-over message, and back.
std::string pack_arguments(const std::vector<std::string>& args);
std::vector<std::string> unpack_arguments(const std::string& bytes);

}  // namespace qor::platform
