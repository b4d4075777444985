// The qor link scheme in the user's registry. Wine keeps HKEY_CURRENT_USER's
// classes apart from HKEY_CLASSES_ROOT, so the values are read back where
// they were written; that the shell then finds them is Windows' part.

#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>
#include <shlobj.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "windows/shell/system_links.hpp"
#include "windows/win_handle.hpp"
#include "windows/win_security.hpp"
#include "windows/win_text.hpp"
#include "windows_harness.hpp"

namespace qor::platform {
namespace {

using testing::value_of;

class LinkSchemeTest : public ::testing::Test {
 protected:
  testing::ScratchKey key;
  const std::wstring classes = key.path + L"\\Classes";
};

TEST_F(LinkSchemeTest, RegistersTheSchemeWithItsFourValues) {
  const std::filesystem::path program = L"C:\\Program Files\\qor\\qor-desktop.exe";
  ASSERT_TRUE(register_link_scheme(program, "app.qor.desktop.host", classes));
  const std::wstring scheme = classes + L"\\qor";
  EXPECT_EQ(value_of(scheme, nullptr), L"URL:app.qor.desktop.host protocol");
  EXPECT_EQ(value_of(scheme, L"URL Protocol"), L"");
  EXPECT_EQ(value_of(scheme + L"\\DefaultIcon", nullptr), L"C:\\Program Files\\qor\\qor-desktop.exe,0");
  EXPECT_EQ(value_of(scheme + L"\\shell\\open\\command", nullptr),
            L"\"C:\\Program Files\\qor\\qor-desktop.exe\" \"%1\"");
}

TEST_F(LinkSchemeTest, ALaterRegistrationReplacesTheProgramAndDropsTheLongPathPrefix) {
  ASSERT_TRUE(register_link_scheme(L"C:\\old\\qor-desktop.exe", "app.qor.desktop.host", classes));
  ASSERT_TRUE(register_link_scheme(L"\\\\?\\D:\\new place\\qor-desktop.exe", "app.qor.desktop.host", classes));
  const std::wstring scheme = classes + L"\\qor";
  EXPECT_EQ(value_of(scheme + L"\\DefaultIcon", nullptr), L"D:\\new place\\qor-desktop.exe,0");
  EXPECT_EQ(value_of(scheme + L"\\shell\\open\\command", nullptr), L"\"D:\\new place\\qor-desktop.exe\" \"%1\"");
  const auto unc = link_scheme_values(L"\\\\?\\UNC\\server\\share\\qor-desktop.exe", "app.qor.desktop.host");
  EXPECT_EQ(unc.icon, L"\\\\server\\share\\qor-desktop.exe,0");
}

// Where the registered program lies decides who else could answer a qor://
// link: never a share, a removable drive, the temporary folder or a folder
// everyone may change.
TEST(LinkHandlerProgram, RefusesSharesAndRemovableDrives) {
  const struct {
    const wchar_t* program;
    UINT drive;
    const char* refusal;  // empty: taken
  } cases[] = {
      {L"\\\\server\\share\\qor\\qor-desktop.exe", DRIVE_FIXED, "on a network share"},
      {L"\\\\?\\UNC\\server\\share\\qor-desktop.exe", DRIVE_FIXED, "on a network share"},
      {L"//server/share/qor-desktop.exe", DRIVE_FIXED, "on a network share"},
      {L"E:\\qor\\qor-desktop.exe", DRIVE_REMOVABLE, "on a removable drive"},
      {L"F:\\qor-desktop.exe", DRIVE_CDROM, "on a removable drive"},
      {L"N:\\apps\\qor-desktop.exe", DRIVE_REMOTE, "on a network drive"},
      {L"Q:\\qor-desktop.exe", DRIVE_NO_ROOT_DIR, "on a drive the system does not know"},
      {L"qor\\qor-desktop.exe", DRIVE_FIXED, "no path of qor's own"},
  };
  for (const auto& c : cases) {
    const auto drive = [&](const std::wstring& root) {
      EXPECT_EQ(root.size(), 3u) << win::narrow(root);
      return c.drive;
    };
    const auto r = link_handler_program(c.program, drive);
    ASSERT_FALSE(r) << win::narrow(c.program);
    EXPECT_NE(r.error().find(c.refusal), std::string::npos) << r.error();
  }
}

// Real folders with access lists of their own, outside the temporary folder.
class LinkHandlerFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t* local = nullptr;
    ASSERT_EQ(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local), S_OK);
    root_ = std::filesystem::path(local) / (L"qor-link-test-" + std::to_wstring(::GetCurrentProcessId()));
    ::CoTaskMemFree(local);
    std::filesystem::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  // A folder under the test's own with the access list `sddl` (%me% is this user).
  std::filesystem::path folder(const std::filesystem::path& relative, std::wstring sddl) {
    const auto path = root_ / relative;
    std::filesystem::create_directories(path);
    const std::wstring me = win::user_sid_text();
    for (auto at = sddl.find(L"%me%"); at != std::wstring::npos; at = sddl.find(L"%me%")) sddl.replace(at, 4, me);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    EXPECT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                                       nullptr));
    EXPECT_TRUE(::SetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, descriptor)) << win::last_error_text();
    ::LocalFree(descriptor);
    return path;
  }
  static std::wstring access_list(const std::filesystem::path& path) {
    DWORD size = 0;
    ::GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
    if (size == 0) return L"";
    std::vector<unsigned char> buffer(size);
    PSECURITY_DESCRIPTOR descriptor = buffer.data();
    if (!::GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, descriptor, size, &size)) return L"";
    wchar_t* text = nullptr;
    if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                                &text, nullptr)) {
      return L"";
    }
    std::wstring out(text);
    ::LocalFree(text);
    return out;
  }
  std::filesystem::path root_;
};

TEST_F(LinkHandlerFolders, RefusesAFolderEveryoneMayChangeAndTheTemporaryFolder) {
  const std::wstring owner_only = L"D:P(A;OICI;FA;;;%me%)(A;OICI;FA;;;SY)";
  const auto mine = folder(L"mine", owner_only) / L"qor-desktop.exe";
  const auto taken = link_handler_program(mine);
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(*taken, mine);
  // What only the folder's children would inherit is not the folder's own.
  const auto inherited = folder(L"inherited", owner_only + L"(A;OICIIO;FA;;;BU)") / L"qor-desktop.exe";
  EXPECT_TRUE(link_handler_program(inherited));

  const struct {
    const wchar_t* name;
    const wchar_t* grant;
  } open_to_all[] = {
      {L"everyone-adds", L"(A;;0x2;;;WD)"},           // Everyone may add a file
      {L"users-write", L"(A;;FW;;;BU)"},              // Users may write
      {L"authenticated-full", L"(A;OICI;FA;;;AU)"},  // Authenticated Users, full control
  };
  for (const auto& c : open_to_all) {
    const auto program = folder(c.name, owner_only + c.grant) / L"qor-desktop.exe";
    // Wine keeps a file's list in the Unix mode bits where the file system
    // holds no extended attributes: a group's grant other than everyone's
    // is lost there, and that case is Windows' own to show.
    const std::wstring kept = access_list(program.parent_path());
    const std::wstring group = std::wstring(c.grant).substr(std::wstring(c.grant).rfind(L';'));
    if (kept.find(group) == std::wstring::npos) {
      std::printf("[ SKIPPED  ] %ls: this file system keeps no such grant (%ls)\n", c.name, kept.c_str());
      continue;
    }
    const auto r = link_handler_program(program);
    ASSERT_FALSE(r) << win::narrow(c.name);
    EXPECT_NE(r.error().find("a folder everyone may change"), std::string::npos) << r.error();
  }
  // A folder above the program's counts as much as its own.
  const auto above = folder(L"shared", owner_only + L"(A;;FA;;;WD)");
  const auto below = folder(L"shared\\qor", owner_only) / L"qor-desktop.exe";
  const auto r = link_handler_program(below);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find(win::narrow(above.wstring()) + ", a folder everyone may change"), std::string::npos)
      << r.error();

  const auto temporary = std::filesystem::temp_directory_path() / L"qor-desktop.exe";
  const auto t = link_handler_program(temporary);
  ASSERT_FALSE(t);
  EXPECT_NE(t.error().find("in the temporary folder"), std::string::npos) << t.error();
}

}  // namespace
}  // namespace qor::platform
