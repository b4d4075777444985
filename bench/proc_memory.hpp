#pragma once
// What a process holds as the kernel tells it: its memory summary, its
// descriptors and threads, and the processes below it.

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace qor::bench {

// A field of the process's memory summary (smaps_rollup), in KiB; 0 when unreadable.
inline long rollup_kb(int pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  const std::size_t n = std::strlen(key);
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + n);
  }
  return 0;
}

// One process's memory, KiB: private (USS), proportional (PSS) and its
// anonymous memory (the process's own data; library pages, which count as
// private whenever no other process maps them, left out).
struct ProcessMemory {
  long uss = 0, pss = 0, anon = 0;
};

inline ProcessMemory process_memory(int pid) {
  ProcessMemory m;
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  auto field = [&line](const char* key, long& into) {
    if (line.rfind(key, 0) == 0) into += std::atol(line.c_str() + std::strlen(key));
  };
  while (std::getline(in, line)) {
    field("Pss:", m.pss);
    field("Anonymous:", m.anon);
    field("Private_Clean:", m.uss);
    field("Private_Dirty:", m.uss);
  }
  return m;
}

inline int parent_of(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(in)), {});
  const auto close = s.rfind(')');
  if (close == std::string::npos || close + 2 > s.size()) return -1;
  std::istringstream rest(s.substr(close + 2));
  std::string state;
  int ppid = -1;
  rest >> state >> ppid;
  return ppid;
}

inline std::string comm_of(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string c;
  std::getline(in, c);
  return c;
}

// Every process below the root (WebKit's web and network processes, their
// sandbox, vovi), found by ancestry.
inline std::vector<int> descendants(int root) {
  std::vector<int> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const auto name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int pid = std::atoi(name.c_str());
    int p = pid;
    for (int depth = 0; depth < 8 && p > 1; ++depth) {
      p = parent_of(p);
      if (p == root) break;
    }
    if (p == root) out.push_back(pid);
  }
  return out;
}

// Entries in a folder of /proc (a process's descriptors or threads).
inline long entries_in(const std::string& folder) {
  long n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    ++n;
  }
  return n;
}

}  // namespace qor::bench
