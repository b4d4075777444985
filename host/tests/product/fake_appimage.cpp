// Stands in for a new AppImage in the update tests: the tests mark this ELF
// file as a type-2 AppImage. Started, it notes its process id and its
// environment in QOR_TEST_APPIMAGE_NOTE, then becomes QOR_TEST_APPIMAGE_HOST
// (when given) with its own arguments. Built for the tests only.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

extern char** environ;

int main(int, char** argv) {
  if (const char* note = std::getenv("QOR_TEST_APPIMAGE_NOTE"); note != nullptr && *note != '\0') {
    const std::string path = note;
    {
      std::ofstream out(path + ".part");
      out << "pid=" << ::getpid() << "\n";
      for (char** e = environ; *e != nullptr; ++e) out << *e << "\n";
    }
    std::rename((path + ".part").c_str(), path.c_str());
  }
  if (const char* host = std::getenv("QOR_TEST_APPIMAGE_HOST"); host != nullptr && *host != '\0') {
    argv[0] = const_cast<char*>(host);
    ::execv(host, argv);
    return 127;
  }
  return 0;
}
