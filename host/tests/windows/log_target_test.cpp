// Where the log goes on Windows: which standard handles lead anywhere, and
// the log's lines in the file of the user's own when they lead nowhere.

#include <gtest/gtest.h>

#include <windows.h>

#include "base/log.hpp"
#include "base/log_file.hpp"
#include "windows/log_target.hpp"
#include "windows_harness.hpp"

namespace qor::win {
namespace {

// Each case hands leads_somewhere one kind of handle: null and INVALID_HANDLE_VALUE must not
// count, an open pipe's write end and an open file must, and the same pipe value once closed must
// not.
TEST(LogTarget, OnlyAnOpenConsolePipeOrFileIsSomewhere) {
  EXPECT_FALSE(leads_somewhere(nullptr)) << "a program started from the Start menu has none";
  EXPECT_FALSE(leads_somewhere(INVALID_HANDLE_VALUE));

  HANDLE read = nullptr;
  HANDLE write = nullptr;
  ASSERT_TRUE(::CreatePipe(&read, &write, nullptr, 0));
  EXPECT_TRUE(leads_somewhere(write));
  ::CloseHandle(read);
  ::CloseHandle(write);
  // write still holds its old value after CloseHandle, so this asks about a handle value that is
  // no longer open.
  EXPECT_FALSE(leads_somewhere(write)) << "a handle closed since";

  // The suffix is appended to the scratch path in place, and CREATE_ALWAYS overwrites a file left
  // behind by an earlier run.
  const auto path = testing::scratch(L"qor-log-target") += L".txt";
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(leads_somewhere(file));
  ::CloseHandle(file);
  ::DeleteFileW(path.c_str());
}

TEST(LogTarget, TheLogsLinesGoToTheFileInTheUsersLocalDataFolder) {
  const auto folder = log_folder();
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(folder->filename(), L"logs");
  EXPECT_EQ(folder->parent_path().filename(), L"app.qor.desktop.host");

  const auto scratch = testing::scratch(L"qor-log-file");
  // Logging to the file is switched off with also_to_file(nullptr) before the file is read, so the
  // warning is looked for, WARN prefix included, only after writing to it has stopped.
  const auto kept = keep_log_in_file(scratch);
  ASSERT_TRUE(kept) << kept.error();
  log::warn("a line for the file");
  log::also_to_file(nullptr);
  const std::string text = testing::contents(*kept);
  EXPECT_NE(text.find("WARN a line for the file"), std::string::npos) << text;
  // With an error_code, remove_all does not throw, so a cleanup that fails cannot change the
  // test's result.
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
}

}  // namespace
}  // namespace qor::win
