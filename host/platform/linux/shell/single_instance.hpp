#pragma once
// One host per user: the first launch becomes the running host; a later
// launch hands its arguments to it and ends. Over the session bus by
// GApplication uniqueness; where the bus cannot be reached, over a per-user
// lock file and Unix socket instead.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qor::platform {

class SingleInstance {
 public:
  enum class Role { running_host, handed_over, failed };
  using SecondLaunch = std::function<void(std::vector<std::string> args)>;

  // `on_second_launch` runs on the main loop's thread with the other
  // launch's arguments (program path first).
  SingleInstance(std::string app_id, SecondLaunch on_second_launch);
  ~SingleInstance();

  // Decides this process's role; with handed_over the arguments have
  // reached the running host. `use_bus` false forces the socket mechanism.
  Role claim(const std::vector<std::string>& args, bool use_bus = true);

  // Gives up the running host's claim, so that a launch made from now on
  // becomes the running host (the updated copy started before this one
  // ends). Later launches no longer reach this process.
  void release();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace qor::platform
