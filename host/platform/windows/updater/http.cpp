#include "updater/http.hpp"

namespace qor::updater {

// The Windows update client speaks WinHTTP; until it is in this build the
// check reports plainly that it did not run.
Result<HttpResponse> http_get(const std::string&, std::string_view, const HttpOptions&) {
  return fail("update checks are not built for Windows yet");
}

}  // namespace qor::updater
