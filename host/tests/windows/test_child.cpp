// Stands in for vovi in the child-process suite: each mode does one thing a
// real child may do to its streams, its exit code or what it inherited.

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Loops because one WriteFile call on a pipe may take fewer bytes than asked; n holds what each
// call took. It stops quietly at the first failed write, so an invalid handle from create_file
// simply writes nothing.
void write_all(HANDLE h, const std::string& bytes) {
  DWORD n = 0;
  std::size_t sent = 0;
  while (sent < bytes.size() && ::WriteFile(h, bytes.data() + sent, static_cast<DWORD>(bytes.size() - sent), &n, nullptr)) {
    sent += n;
  }
}

// CREATE_ALWAYS empties any file already at the path, so each run starts from zero bytes.
HANDLE create_file(const wchar_t* path) {
  // Readable while it is written: the tests watch it grow.
  return ::CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
}

// The first call counts the bytes including the terminator, because the length is given as -1. The
// string is sized one less, and the second call's terminator lands on the string's own trailing
// null. For example, L"zoë" needs 5 bytes and gives a 4-byte string. A failed count gives an empty
// string.
std::string narrow(const std::wstring& text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace

// argv[1] picks the mode. Each mode checks its own argument count, and anything unmatched falls
// through to exit code 2.
int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"cat" && argc > 2) {  // cat FILE [DELAY_MS]: standard input into FILE
    // The delay comes before the file is created, so for that long neither the file nor any read
    // of standard input exists. _wtoi turns a non-number into 0, which means no delay.
    if (argc > 3) ::Sleep(static_cast<DWORD>(_wtoi(argv[3])));
    HANDLE file = create_file(argv[2]);
    char buf[65536];
    DWORD n = 0;
    // The loop ends when ReadFile fails, as it does on a pipe whose writer has closed, or when it
    // reads 0 bytes at end of file.
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &n, nullptr) && n > 0) {
      write_all(file, std::string(buf, n));
    }
    ::CloseHandle(file);
    return 0;
  }
  if (mode == L"sleep" && argc > 2) {
    ::Sleep(static_cast<DWORD>(_wtoi(argv[2])));
    return 0;
  }
  if (mode == L"print" && argc > 3) {  // print TEXT CODE [HELPER]: a helper keeps the output open
    if (argc > 4) {
      // The helper is this same program in sleep mode. argv[0] is quoted so that a path with
      // spaces stays one argument.
      std::wstring line = L"\"" + std::wstring(argv[0]) + L"\" sleep 4000";
      STARTUPINFOW si{};
      si.cb = sizeof si;
      si.dwFlags = STARTF_USESTDHANDLES;
      si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
      si.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
      si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
      ::SetHandleInformation(si.hStdOutput, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
      PROCESS_INFORMATION pi{};
      if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
        // Exit code 99 sets a helper that failed to start apart from any CODE a test asks for.
        return 99;
      }
      ::CloseHandle(pi.hThread);
      ::CloseHandle(pi.hProcess);
    }
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, argv[2], -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, argv[2], -1, text.data(), size, nullptr, nullptr);
    write_all(::GetStdHandle(STD_OUTPUT_HANDLE), text);
    // The exit code is CODE as given, so "print hi 3" writes "hi" and exits 3.
    return _wtoi(argv[3]);
  }
  if (mode == L"env" && argc > 2) {  // env FILE: the environment, one variable a line, as UTF-8
    HANDLE file = create_file(argv[2]);
    // The block is a run of null-terminated strings ended by an empty one; each step jumps past
    // one string and its null.
    wchar_t* block = ::GetEnvironmentStringsW();
    for (const wchar_t* e = block; *e != L'\0'; e += std::wcslen(e) + 1) {
      const int size = ::WideCharToMultiByte(CP_UTF8, 0, e, -1, nullptr, 0, nullptr, nullptr);
      std::string line(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
      ::WideCharToMultiByte(CP_UTF8, 0, e, -1, line.data(), size, nullptr, nullptr);
      write_all(file, line + "\n");
    }
    ::FreeEnvironmentStringsW(block);
    ::CloseHandle(file);
    return 0;
  }
  if (mode == L"probe" && argc > 3) {  // probe FILE HANDLE: was HANDLE inherited, is there a console
    HANDLE file = create_file(argv[2]);
    // The handle arrives as a decimal number. GetHandleInformation succeeds only if that value is
    // an open handle in this process, which is how inheritance is judged.
    const auto value = static_cast<std::uintptr_t>(std::wcstoull(argv[3], nullptr, 10));
    DWORD flags = 0;
    const bool inherited = ::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) != 0;
    std::string report = std::string("inherited=") + (inherited ? "yes" : "no") +
                         " console=" + (::GetConsoleWindow() != nullptr ? "yes" : "no");
    write_all(file, report);
    ::CloseHandle(file);
    return 0;
  }
  if (mode == L"cwd" && argc > 2) {  // cwd FILE: the folder it started in
    wchar_t here[MAX_PATH + 1] = {};
    // n is the character count without the terminator, so the wstring takes just the path.
    const DWORD n = ::GetCurrentDirectoryW(MAX_PATH + 1, here);
    HANDLE file = create_file(argv[2]);
    write_all(file, narrow(std::wstring(here, n)));
    ::CloseHandle(file);
    return 0;
  }
  if (mode == L"pipes" && argc > 2) {  // pipes FILE: each stream's pipe name and access list, a line each
    HANDLE file = create_file(argv[2]);
    for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
      HANDLE stream = ::GetStdHandle(which);
      // The alignment lets the bytes be read as FILE_NAME_INFO. A handle with no name, such as a
      // console, leaves "?".
      alignas(FILE_NAME_INFO) unsigned char buffer[1024] = {};
      std::wstring name = L"?";
      if (::GetFileInformationByHandleEx(stream, FileNameInfo, buffer, sizeof buffer)) {
        const auto* info = reinterpret_cast<const FILE_NAME_INFO*>(buffer);
        // FileNameLength counts bytes and the name has no terminator, so it is divided by the
        // character size.
        name.assign(info->FileName, info->FileNameLength / sizeof(wchar_t));
      }
      std::wstring acl = L"?";
      PSECURITY_DESCRIPTOR descriptor = nullptr;
      // The handle's DACL is turned into SDDL text. Both the descriptor and the text are freed
      // with LocalFree, and either failure leaves "?".
      if (::GetSecurityInfo(stream, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr,
                            &descriptor) == ERROR_SUCCESS) {
        wchar_t* text = nullptr;
        if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                                   DACL_SECURITY_INFORMATION, &text, nullptr)) {
          acl = text;
          ::LocalFree(text);
        }
        ::LocalFree(descriptor);
      }
      write_all(file, narrow(name) + " " + narrow(acl) + "\n");
    }
    ::CloseHandle(file);
    return 0;
  }
  return 2;
}
