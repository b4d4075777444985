/*
 * Builds a self-contained HTML error page as one string: words_for picks a heading and advice from
 * which target failed and why, and unreachable_page splices them into fixed markup. The failed
 * address enters the page only through script_string, as a JavaScript string literal, and the
 * page's script loads it again when the button is pressed or the browser reports it is back
 * online.
 */
#include "main_window/unreachable_page.hpp"

#include <nlohmann/json.hpp>

namespace qor::main_window {
namespace {

// Inside a script element, "</" could end it early.
std::string script_string(const std::string& text) {
  // Dumped without ASCII escaping, with invalid UTF-8 turned into U+FFFD rather than throwing; a
  // quoted JSON string is also a valid JavaScript string literal.
  std::string quoted = nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    out += quoted[i];
    // Example: quoted text "a</b" leaves as "a<\/b"; in a JavaScript string the backslash before /
    // leaves the value unchanged.
    if (quoted[i] == '<' && i + 1 < quoted.size() && quoted[i + 1] == '/') out += "\\";
  }
  return out;
}

struct Words {
  const char* heading;
  const char* advice;
};

// Only untrusted gets the certificate wording; any other Failure falls through to the unreachable
// wording.
Words words_for(Unreached what, Failure why) {
  if (why == Failure::untrusted) {
    return {what == Unreached::service ? "The connection to qor's service is not trusted"
                                       : "The connection to this site is not trusted",
            "Its security certificate was not accepted, so qor did not open the page. Check that this "
            "computer's date and time are right, then try again."};
  }
  return {what == Unreached::service ? "qor cannot reach its service" : "This page cannot be reached",
          "Check that this computer is connected to the internet, then try again."};
}

}  // namespace

std::string unreachable_page(const std::string& address, Unreached what, Failure why) {
  const Words words = words_for(what, why);
  return R"(<!doctype html>
<html lang="en-GB"><head><meta charset="utf-8"><title>qor</title>
<meta name="color-scheme" content="light dark">
<style>
body{margin:0;font:15px/1.5 system-ui,sans-serif;color:#1b1d21;background:#fafafa;display:flex;min-height:100vh;align-items:center;justify-content:center}
@media (prefers-color-scheme:dark){body{color:#e8e9ec;background:#17181b}}
main{max-width:28rem;padding:24px}
h1{font-size:22px;font-weight:600;margin:0 0 8px}
p{margin:0 0 20px}
button{font:inherit;font-weight:500;padding:8px 16px;border-radius:8px;border:0;background:#2f5fd0;color:#fff;cursor:pointer}
button:focus-visible{outline:2px solid #2f5fd0;outline-offset:2px}
</style></head>
<body><main>
)" + std::string("<h1>") + words.heading + "</h1>\n<p>" + words.advice + R"(</p>
<button type="button" id="retry" autofocus>Try again</button>
</main>
<script>
(function(){
var address=)" + script_string(address) + R"(;
function retry(){location.replace(address)}
document.getElementById('retry').addEventListener('click',retry);
addEventListener('online',retry);
})();
</script>
</body></html>
)";
}

}  // namespace qor::main_window
