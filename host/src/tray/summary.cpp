/*
 * Reduces one state document, parsed with simdjson's DOM parser, to the Summary the tray draws:
 * connection and pairing flags, the pending confirmations, the paused and waiting-user state of
 * tasks, and the icon that follows from them. Every read goes through text_at or a typed
 * at_pointer lookup, so a member that is missing or of another type reads as absent instead of
 * failing. A document that does not parse gives the default Summary, whose icon is off.
 */
#include "tray/summary.hpp"

#include <simdjson.h>

#include "base/utf8.hpp"

namespace qor::tray {
namespace {

using simdjson::dom::element;

// Gives nothing both when the pointer finds no member and when it finds a non-string, so comparing
// the result with a literal is false for == and true for != in either case.
std::optional<std::string_view> text_at(element e, std::string_view pointer) {
  std::string_view s;
  if (e.at_pointer(pointer).get_string().get(s) != simdjson::SUCCESS) return std::nullopt;
  return s;
}

// At most `limit` bytes, never ending inside a character.
std::string bounded(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

// An explicit boolean "/paused" on the task wins; only without one does its status decide.
bool is_paused(element task) {
  bool flag = false;
  if (task.at_pointer("/paused").get_bool().get(flag) == simdjson::SUCCESS) return flag;
  return text_at(task, "/task/status") == "paused";
}

}  // namespace

Summary summarise(std::string_view document) {
  Summary s;
  simdjson::dom::parser parser;
  element doc;
  if (parser.parse(document.data(), document.size()).get(doc) != simdjson::SUCCESS) return s;

  // A removed pairing reads as offline even while the relay is ready.
  s.online = text_at(doc, "/relay/state") == "ready" && text_at(doc, "/pairing/stage") != "removed";
  s.paired = text_at(doc, "/pairing/stage") == "approved";

  simdjson::dom::array pending;
  if (doc.at_pointer("/pending").get_array().get(pending) == simdjson::SUCCESS) {
    for (element entry : pending) {
      if (!entry.is_object() || text_at(entry, "/status") != "pending") continue;
      ++s.waiting;
      // `waiting` keeps counting past kMaxPendingEntries; only the list stops growing.
      if (s.pending.size() >= kMaxPendingEntries) continue;
      PendingEntry item;
      const auto id = text_at(entry, "/request/confirmationId");
      // An entry without a usable id is named by its place among the waiting ones, counted from
      // zero: the third waiting entry becomes "#2".
      item.id = id && !id->empty() ? bounded(*id, kMaxPendingId) : "#" + std::to_string(s.waiting - 1);
      // Shown through the system, which takes only well-formed text.
      item.title = utf8::sanitized(bounded(text_at(entry, "/request/title").value_or(""), kMaxPendingTitle));
      item.takeover = text_at(entry, "/request/class") == "takeover";
      s.pending.push_back(std::move(item));
    }
  }

  bool paused = false;
  s.paused = doc.at_pointer("/paused").get_bool().get(paused) == simdjson::SUCCESS && paused;
  simdjson::dom::array tasks;
  if (doc.at_pointer("/tasks").get_array().get(tasks) == simdjson::SUCCESS) {
    // An empty task list never counts as all paused, so then only the document's own "/paused" can
    // pause the tray.
    bool all_paused = tasks.size() > 0;
    bool first = true;
    for (element task : tasks) {
      if (text_at(task, "/task/status") == "waiting_user") s.your_turn = true;
      all_paused = all_paused && is_paused(task);
      if (first) {
        if (auto id = text_at(task, "/task/taskId")) s.first_task_id = std::string(*id);
        first = false;
      }
    }
    s.paused = s.paused || all_paused;
  }

  // Off wins over needs_you: an offline or paused host shows off even with confirmations waiting.
  if (!s.online || s.paused) {
    s.icon = IconState::off;
  } else if (s.waiting > 0 || s.your_turn) {
    s.icon = IconState::needs_you;
  } else {
    s.icon = IconState::on;
  }
  return s;
}

}  // namespace qor::tray
