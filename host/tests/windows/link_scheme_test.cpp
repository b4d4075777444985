// The qor link scheme in the user's registry. Wine keeps HKEY_CURRENT_USER's
// classes apart from HKEY_CLASSES_ROOT, so the values are read back where
// they were written; that the shell then finds them is Windows' part.

#include <gtest/gtest.h>

#include "windows/shell/system_links.hpp"
#include "windows/win_handle.hpp"

namespace qor::platform {
namespace {

constexpr std::wstring_view kTestClasses = L"Software\\qor-tests\\Classes";

std::optional<std::wstring> value_of(const std::wstring& key, const wchar_t* name) {
  DWORD type = 0;
  DWORD size = 0;
  if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_ANY, &type, nullptr, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_ANY, &type, value.data(), &size) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return std::nullopt;
  }
  value.resize(size / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  return value;
}

class LinkSchemeTest : public ::testing::Test {
 protected:
  void TearDown() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\qor-tests"); }
};

TEST_F(LinkSchemeTest, RegistersTheSchemeWithItsFourValues) {
  const std::filesystem::path program = L"C:\\Program Files\\qor\\qor-desktop.exe";
  ASSERT_TRUE(register_link_scheme(program, "app.qor.desktop.host", kTestClasses));
  const std::wstring scheme = std::wstring(kTestClasses) + L"\\qor";
  EXPECT_EQ(value_of(scheme, nullptr), L"URL:app.qor.desktop.host protocol");
  EXPECT_EQ(value_of(scheme, L"URL Protocol"), L"");
  EXPECT_EQ(value_of(scheme + L"\\DefaultIcon", nullptr), L"C:\\Program Files\\qor\\qor-desktop.exe,0");
  EXPECT_EQ(value_of(scheme + L"\\shell\\open\\command", nullptr),
            L"\"C:\\Program Files\\qor\\qor-desktop.exe\" \"%1\"");
}

TEST_F(LinkSchemeTest, ALaterRegistrationReplacesTheProgramAndDropsTheLongPathPrefix) {
  ASSERT_TRUE(register_link_scheme(L"C:\\old\\qor-desktop.exe", "app.qor.desktop.host", kTestClasses));
  ASSERT_TRUE(register_link_scheme(L"\\\\?\\D:\\new place\\qor-desktop.exe", "app.qor.desktop.host", kTestClasses));
  const std::wstring scheme = std::wstring(kTestClasses) + L"\\qor";
  EXPECT_EQ(value_of(scheme + L"\\DefaultIcon", nullptr), L"D:\\new place\\qor-desktop.exe,0");
  EXPECT_EQ(value_of(scheme + L"\\shell\\open\\command", nullptr), L"\"D:\\new place\\qor-desktop.exe\" \"%1\"");
  const auto unc = link_scheme_values(L"\\\\?\\UNC\\server\\share\\qor-desktop.exe", "app.qor.desktop.host");
  EXPECT_EQ(unc.icon, L"\\\\server\\share\\qor-desktop.exe,0");
}

}  // namespace
}  // namespace qor::platform
