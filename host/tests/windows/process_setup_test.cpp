// What the host sets for its whole process: where libraries named without
// a path may come from.

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>

#include "windows/process_setup.hpp"
#include "windows_harness.hpp"

namespace qor::win {
namespace {

TEST(WindowsProcessSetup, LibrariesComeFromTheSystemAndTheProgramsOwnFolderOnly) {
  // A library in the current folder, as a download folder the program was
  // started from may hold one.
  const auto here = qor::testing::scratch(L"qor-planted-library");
  std::filesystem::create_directories(here);
  const auto loader = qor::testing::test_bin_dir() / L"WebView2Loader.dll";
  std::filesystem::copy_file(loader, here / L"qor-planted.dll");
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(here);
  HMODULE planted = ::LoadLibraryW(L"qor-planted.dll");
  EXPECT_NE(planted, nullptr) << "the system's default search takes the current folder";
  if (planted != nullptr) ::FreeLibrary(planted);

  const Status restricted = restrict_library_search();
  ASSERT_TRUE(restricted) << restricted.error();
  planted = ::LoadLibraryW(L"qor-planted.dll");
  EXPECT_EQ(planted, nullptr);
  if (planted != nullptr) ::FreeLibrary(planted);
  // The engine's loader beside the program is still found, by name and as
  // the engine code loads it, by its full path.
  HMODULE by_name = ::LoadLibraryW(L"WebView2Loader.dll");
  EXPECT_NE(by_name, nullptr);
  HMODULE by_path = ::LoadLibraryExW(loader.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  EXPECT_NE(by_path, nullptr);
  EXPECT_NE(::GetProcAddress(by_path, "CreateCoreWebView2EnvironmentWithOptions"), nullptr);
  if (by_name != nullptr) ::FreeLibrary(by_name);
  if (by_path != nullptr) ::FreeLibrary(by_path);
  std::filesystem::current_path(before);
  std::error_code ec;
  std::filesystem::remove_all(here, ec);
}

}  // namespace
}  // namespace qor::win
