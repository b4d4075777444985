// The Windows host as the update test builds it: it looks for an update a
// second after start instead of a minute and takes the test's signer, given
// by the test that starts it; the test's certificate authority is in the
// Wine prefix's root store. Built for the tests only; never installed.

#include <chrono>
#include <cstdlib>

#include "entry.hpp"

int wmain(int, wchar_t**) {
  qor::EntryOptions options;
  options.update_timings.first_wait = std::chrono::seconds(1);
  if (const char* key = std::getenv("QOR_TEST_UPDATE_PUBKEY"); key != nullptr) options.update_pubkey = key;
  return qor::run_windows(options);
}
