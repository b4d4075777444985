#pragma once
// Hands vovi's state documents to the pages and the tray on the UI thread.
// Only the newest document not yet delivered is kept: the pages and the tray
// need the latest state, so a flood of documents costs one document's memory
// and one turn of the UI thread, never a queue.

#include <mutex>
#include <optional>
#include <string>

#include "shell/shell.hpp"

namespace qor::sidecar {

class StateRelay {
 public:
  explicit StateRelay(shell::Shell& shell) : shell_(shell) {}

  // Any thread: the document for the pages (`qor://state`) and the tray.
  void publish(std::string document);
  // Any thread: vovi is down; the tray takes its offline look and the pages
  // keep the last document they were sent.
  void offline();

 private:
  void post_if_idle(bool was_idle);
  void deliver();

  shell::Shell& shell_;
  std::mutex mutex_;
  std::optional<std::string> for_pages_;
  std::optional<std::string> for_tray_;
};

}  // namespace qor::sidecar
