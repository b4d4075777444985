// The desktop notification the host shows for what waits: once per new
// reason, replaced, withdrawn, and never over the open sheet.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/utf8.hpp"
#include "tray/notifications.hpp"
#include "tray/summary.hpp"

namespace qor::tray {
namespace {

using nlohmann::json;
using Kind = NotificationStep::Kind;

// Builds one pending entry. Class and status default to "confirm" and "pending", and other
// statuses show that only pending entries count.
json confirmation(const std::string& id, const std::string& title, const char* cls = "confirm",
                  const char* status = "pending") {
  return {{"request", {{"confirmationId", id}, {"title", title}, {"class", cls}}}, {"status", status}};
}

// A state document with a ready relay and an approved pairing, holding the given pending list.
json with_pending(std::vector<json> entries) {
  json doc{{"relay", {{"state", "ready"}}}, {"pairing", {{"stage", "approved"}}}, {"pending", entries}};
  return doc;
}

// Flattens a step into one string, so each expectation is a single comparison that includes a
// shown title and body.
std::string step_text(const NotificationStep& s) {
  switch (s.kind) {
    case Kind::none:
      return "none";
    case Kind::withdraw:
      return "withdraw";
    case Kind::show:
      return "show " + s.notification.title + " / " + s.notification.body;
  }
  return "?";
}

TEST(NotificationPlan, OncePerNewReasonReplacedAndWithdrawn) {
  const json a = confirmation("a", "Delete 3 saved roles?");
  const json b = confirmation("b", "Send the application?");
  json waiting_user = with_pending({});
  // A task whose status is waiting_user with nothing pending, the other source of "your turn".
  waiting_user["tasks"] = json::array({json{{"task", {{"taskId", "t"}, {"status", "waiting_user"}}}}});
  json asking = waiting_user;
  asking["pending"] = json::array({confirmation("c2", "Pay the invoice?")});
  struct Step {
    const char* what;
    json doc;
    std::string expected;
  };
  // The steps run in order through one plan, so each expectation depends on what earlier steps
  // left behind. For example, after a and then {a, b}, dropping to {b} says nothing. A fresh id c
  // then shows its own title, and emptying the list withdraws once and then yields none.
  const std::vector<Step> steps = {
      {"nothing waits at start", with_pending({}), "none"},
      {"one confirmation: its title and the kit's your-turn line", with_pending({a}),
       "show Delete 3 saved roles? / Your turn"},
      {"the same document again", with_pending({a}), "none"},
      {"an answered entry beside it changes nothing", with_pending({a, confirmation("z", "Old", "confirm", "approved")}),
       "none"},
      {"a second one: the count replaces it", with_pending({a, b}), "show qor \u2014 2 confirmations waiting / "},
      {"one of them answered elsewhere: nothing new to say", with_pending({b}), "none"},
      {"a new one while another is answered", with_pending({confirmation("c", "Pay the invoice?")}),
       "show Pay the invoice? / Your turn"},
      {"nothing waits any more", with_pending({}), "withdraw"},
      {"and still nothing", with_pending({}), "none"},
      {"the same confirmation asked again after it was answered", with_pending({a}),
       "show Delete 3 saved roles? / Your turn"},
      {"a sign-in the user does themselves", with_pending({a, confirmation("t", "Sign in", "takeover")}),
       "show qor \u2014 your turn / "},
      {"nothing waits", with_pending({}), "withdraw"},
      {"a task waiting for the user, nothing pending", waiting_user, "show qor \u2014 your turn / "},
      {"the same turn again", waiting_user, "none"},
      {"a question of that task says more than the turn", asking, "show Pay the invoice? / Your turn"},
      {"a document that is not JSON waits for nothing", json("not a state"), "withdraw"},
  };
  NotificationPlan plan;
  for (const auto& s : steps) {
    // The false means the sheet is not open in any of these steps.
    EXPECT_EQ(step_text(plan.next(summarise(s.doc.dump()), false)), s.expected) << s.what;
  }
}

TEST(NotificationPlan, NothingOverTheOpenSheetAndWhatItShowedCountsAsSeen) {
  NotificationPlan plan;
  const json a = confirmation("a", "Delete?");
  // With the sheet open nothing is shown, and the plan records no notification as shown.
  EXPECT_EQ(step_text(plan.next(summarise(with_pending({a}).dump()), true)), "none");
  EXPECT_FALSE(plan.shown());
  // The sheet closed with the confirmation still there: the user saw it.
  EXPECT_EQ(step_text(plan.next(summarise(with_pending({a}).dump()), false)), "none");
  // Adding b is a new reason, so the count is shown.
  EXPECT_EQ(step_text(plan.next(summarise(with_pending({a, confirmation("b", "Send?")}).dump()), false)),
            "show qor \u2014 2 confirmations waiting / ");
  // Answered in the sheet: the notification still goes.
  EXPECT_EQ(step_text(plan.next(summarise(with_pending({}).dump()), true)), "withdraw");
  // One the system took away (clicked, dismissed) is not withdrawn again.
  EXPECT_EQ(step_text(plan.next(summarise(with_pending({a}).dump()), false)), "show Delete? / Your turn");
  // Tells the plan the system already removed its notification. Emptying the list afterwards is
  // then none, not withdraw.
  plan.closed();
  EXPECT_EQ(step_text(plan.next(summarise(with_pending({}).dump()), false)), "none");
}

TEST(NotificationPlan, WhatTheDocumentSaysIsBounded) {
  // Titles cut at a character boundary; entries beyond the bound still counted.
  std::string long_title;
  for (int i = 0; i < 400; ++i) long_title += "\u00e9";  // 800 bytes
  std::vector<json> many;
  // Only the first entry carries the long title, so the cut can be checked on a known entry.
  for (int i = 0; i < 100; ++i) many.push_back(confirmation("id-" + std::to_string(i), i == 0 ? long_title : "x"));
  const Summary s = summarise(with_pending(many).dump());
  // All 100 count toward waiting, though only kMaxPendingEntries entries are read.
  EXPECT_EQ(s.waiting, 100);
  ASSERT_EQ(s.pending.size(), kMaxPendingEntries);
  // The title is cut to kMaxPendingTitle bytes at a character boundary, since each é is two bytes.
  EXPECT_EQ(s.pending[0].title.size(), kMaxPendingTitle);
  EXPECT_TRUE(utf8::is_valid(s.pending[0].title));

  NotificationPlan plan;
  EXPECT_EQ(step_text(plan.next(s, false)), "show qor \u2014 100 confirmations waiting / ");
  // Feeding the same summary again gives none.
  EXPECT_EQ(step_text(plan.next(s, false)), "none");
  // One more beyond the entries read is still a new reason.
  many.push_back(confirmation("id-100", "y"));
  EXPECT_EQ(step_text(plan.next(summarise(with_pending(many).dump()), false)),
            "show qor \u2014 101 confirmations waiting / ");

  // An entry without an id or title still counts, by its place, and is named by the count.
  NotificationPlan bare;
  // An entry with only a status still counts, and one waiting gives the singular "confirmation".
  EXPECT_EQ(step_text(bare.next(summarise(R"({"pending":[{"status":"pending"}]})"), false)), "show qor \u2014 1 confirmation waiting / ");
}

}  // namespace
}  // namespace qor::tray
