// The log file: the same lines as standard error, rotated at its limit with
// two files kept, the user's alone.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/log.hpp"
#include "base/log_file.hpp"

namespace qor::log {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Folder {
  fs::path dir = fs::temp_directory_path() / ("qor-log-file-" + std::to_string(::getpid()));
  Folder() { fs::remove_all(dir); }
  ~Folder() { fs::remove_all(dir); }
};

TEST(LogFile, RotatedAtItsLimitWithTwoFilesKept) {
  Folder f;
  auto file = LogFile::open(f.dir / "logs", 100);
  ASSERT_TRUE(file) << file.error();
  const fs::path log = f.dir / "logs" / "qor.log", old = f.dir / "logs" / "qor.log.1";
  for (int i = 0; i < 7; ++i) (*file)->write("line " + std::to_string(i) + " " + std::string(32, 'x') + "\n");
  // 40-byte lines: two fit under 100, the third starts a new file; the file
  // before the previous one is gone.
  EXPECT_EQ(read(old), "line 4 " + std::string(32, 'x') + "\nline 5 " + std::string(32, 'x') + "\n");
  EXPECT_EQ(read(log), "line 6 " + std::string(32, 'x') + "\n");
  EXPECT_FALSE(fs::exists(f.dir / "logs" / "qor.log.2"));
  for (const auto& p : {log, old}) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << p;
  }
  // A line longer than the limit is still written whole, in a file of its own.
  (*file)->write(std::string(150, 'y') + "\n");
  EXPECT_EQ(read(log).size(), 151u);

  // The next run appends, and counts what is already there.
  file->reset();
  auto again = LogFile::open(f.dir / "logs", 200);
  ASSERT_TRUE(again);
  (*again)->write("next run\n");
  EXPECT_EQ(read(log), std::string(150, 'y') + "\nnext run\n");
  (*again)->write(std::string(60, 'z') + "\n");
  EXPECT_EQ(read(log), std::string(60, 'z') + "\n");
}

TEST(LogFile, TheLogsLinesGoThereAsOnStandardError) {
  Folder f;
  auto file = LogFile::open(f.dir);
  ASSERT_TRUE(file);
  also_to_file(std::shared_ptr<LogFile>(std::move(*file)));
  info("the host started");
  debug("not at this level");
  also_to_file(nullptr);
  info("after the file was let go");
  const std::string text = read(f.dir / "qor.log");
  EXPECT_NE(text.find(" INFO the host started\n"), std::string::npos) << text;
  EXPECT_TRUE(text.starts_with("qor ")) << text;
  EXPECT_EQ(text.find("not at this level"), std::string::npos);
  EXPECT_EQ(text.find("after the file"), std::string::npos);
}

}  // namespace
}  // namespace qor::log
