#pragma once
// The one update that has been downloaded and verified, waiting for the
// user to choose it in the tray. Kept in memory only.

#include <mutex>
#include <optional>
#include <string>

#include "updater/manifest.hpp"

namespace qor::updater {

struct ReadyUpdate {
  Manifest manifest;
  std::string bytes;
};

// How an install went: the new copy runs (this one ends), or the system's
// installer has the package and the user's say (this one goes on).
enum class Installed { new_copy_started, handed_to_installer };

class UpdateSlot {
 public:
  std::optional<std::string> pending_version() const {
    std::lock_guard lock(mutex_);
    return ready_ ? std::optional<std::string>(ready_->manifest.version) : std::nullopt;
  }
  void store(ReadyUpdate update) {
    std::lock_guard lock(mutex_);
    ready_ = std::move(update);
  }
  std::optional<ReadyUpdate> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(ready_, std::nullopt);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<ReadyUpdate> ready_;
};

}  // namespace qor::updater
