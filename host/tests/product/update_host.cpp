// The host as the update test builds it: it looks for an update a second
// after start instead of a minute, and trusts the test's own certificate
// authority and signer, given by the test that starts it. Built for the
// tests only; never installed or packaged.

#include <chrono>
#include <cstdlib>

#include "entry.hpp"

int main(int argc, char** argv) {
  qor::EntryOptions options;
  options.update_timings.first_wait = std::chrono::seconds(1);
  if (const char* ca = std::getenv("QOR_TEST_UPDATE_CA"); ca != nullptr && *ca != '\0') {
    options.update_http.ca_file = ca;
  }
  if (const char* key = std::getenv("QOR_TEST_UPDATE_PUBKEY"); key != nullptr) options.update_pubkey = key;
  return qor::run(argc, argv, options);
}
