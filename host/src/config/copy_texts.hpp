#pragma once
// The lines of the pages' copy tables the host shows itself, generated from
// those tables at build time (host/tools/embed_copy.mjs): a wording changed
// there changes here with the next build. A text with an argument holds a
// marker in braces where the argument goes.

#include <string>
#include <string_view>

namespace qor::copy {

struct CopyTexts {
  std::string_view notify_title;             // "{title}": a confirmation's own title
  std::string_view notify_your_turn;
  std::string_view notify_badge_title_one;   // one confirmation waiting
  std::string_view notify_badge_title_many;  // "{n}": the number waiting
  std::string_view notify_badge_your_turn;
  std::string_view open_label;  // the notification's click: "Open qor"
};

const CopyTexts& texts();

// The text with each "{name}" marker replaced by the value.
std::string fill(std::string_view text, std::string_view marker, std::string_view value);

}  // namespace qor::copy
