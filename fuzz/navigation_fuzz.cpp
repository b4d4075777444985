// What a page or a user hands the navigation rules: typed addresses, link
// targets against the service origin, and origins from vovi's state. An
// address that normalises is always http(s) with a host; the rules never
// crash on any text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "main_window/rules.hpp"
#include "main_window/web_address.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const auto cut = all.find('\n');
  const std::string_view first = all.substr(0, cut);
  const std::string_view second = cut == std::string_view::npos ? std::string_view{} : all.substr(cut + 1);

  if (auto address = qor::main_window::normalise_address(first, "https://search.qor.test")) {
    if (!address->starts_with("https://") && !address->starts_with("http://")) __builtin_trap();
    if (qor::main_window::canonical_origin(*address).empty()) __builtin_trap();
  }
  (void)qor::main_window::classify_navigation("https://app.qor.test", first);
  (void)qor::main_window::classify_new_window("https://app.qor.test", first);
  (void)qor::main_window::classify_navigation(second, first);
  const std::string origin = qor::main_window::resolve_service_origin(std::string(first), std::nullopt,
                                                                      "https://app.qor.test");
  if (!qor::main_window::is_accepted_origin(origin)) __builtin_trap();
  (void)qor::main_window::project_of(first);
  const std::string code = qor::main_window::sanitise_user_code(first);
  if (code.size() > 16) __builtin_trap();
  return 0;
}
