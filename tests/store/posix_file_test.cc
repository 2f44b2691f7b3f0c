// The record routines on real files in a temporary directory.
#include "store/posix_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../support/temp_dir.h"
#include "store/files.h"

namespace quorvin {
namespace {

using testing::Record;
using testing::TempDir;

TEST(PosixFileTest, OpeningNeverCreates) {
  TempDir dir;
  PosixFileSystem fs(dir.path());
  EXPECT_EQ(fs.OpenExisting("brain32.dat"), nullptr);
  EXPECT_FALSE(dir.Exists("brain32.dat"));
}

TEST(PosixFileTest, OnlyAFreeNameDoesNotExist) {
  TempDir dir;
  dir.Write("empty.dat", {});
  ASSERT_EQ(::symlink("nowhere.dat", dir.File("dangling.dat").c_str()), 0);
  ASSERT_EQ(::mkdir(dir.File("sub").c_str(), 0700), 0);
  PosixFileSystem fs(dir.path());
  const std::pair<const char*, bool> cases[] = {
      {"missing.dat", false}, {"empty.dat", true},
      {"dangling.dat", true},  // creating it would write through the link
      {"sub", true},          {"sub/missing.dat", false},
      {"empty.dat/x", true},  // not a directory: not certainly free
  };
  for (const auto& [name, exists] : cases)
    EXPECT_EQ(fs.Exists(name), exists) << name;
}

TEST(PosixFileTest, CreateTruncatesAnExistingFile) {
  TempDir dir;
  dir.Write("talk32.dat", std::vector<uint8_t>(600, 'x'));
  PosixFileSystem fs(dir.path());
  auto f = fs.Create("talk32.dat");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Size(), 0u);
  EXPECT_TRUE(dir.Read("talk32.dat").empty());
}

TEST(PosixFileTest, AWriteIsOnDiskWhenPutrecReturns) {
  TempDir dir;
  dir.Write("brain32.dat", {});
  PosixFileSystem fs(dir.path());
  FILESOBJECT files;
  OpenDataFiles(fs, files);
  PUTREC(files.BRAINFILE, LASTREC(files, 2), Str255("remember me"));
  // Read back through a separate descriptor while the file is still open.
  EXPECT_EQ(dir.Read("brain32.dat"), Record("remember me", 255));
}

TEST(PosixFileTest, AWriteProtectedFileIsReadButNotWritten) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes to write-protected files";
  TempDir dir;
  dir.Write("talk32.dat", Record("Hello", 255));
  ::chmod(dir.File("talk32.dat").c_str(), 0444);
  PosixFileSystem fs(dir.path());
  FILESOBJECT files;
  OpenDataFiles(fs, files);
  Str255 reply;
  GETREC(files.TALKFILE, 0, reply);
  EXPECT_EQ(reply.view(), "Hello");
  PUTREC(files.TALKFILE, 0, Str255("changed"));
  EXPECT_EQ(dir.Read("talk32.dat"), Record("Hello", 255));
}

TEST(PosixFileTest, TwoCopiesAppendingInOneDirectoryKeepBothRecords) {
  TempDir dir;
  for (const char* n : {"brain32.dat", "trans32.dat", "tranh32.dat"})
    dir.Write(n, {});
  PosixFileSystem fs(dir.path());
  FILESOBJECT mine, theirs;
  OpenDataFiles(fs, mine);
  OpenDataFiles(fs, theirs);
  const int16_t counted = LASTREC(mine, 2);
  PUTREC(theirs.BRAINFILE, LASTREC(theirs, 2), Str255("theirs"));
  PUTREC(mine.BRAINFILE, counted, Str255("mine"));
  EXPECT_EQ(dir.Read("brain32.dat"),
            testing::Concat({Record("theirs", 255), Record("mine", 255)}));
}

TEST(PosixFileTest, ADirectoryByTheNameIsNoDataFile) {
  TempDir dir;
  ::mkdir(dir.File("talk32.dat").c_str(), 0755);
  PosixFileSystem fs(dir.path());
  EXPECT_EQ(fs.OpenExisting("talk32.dat"), nullptr);
  EXPECT_EQ(fs.Create("talk32.dat"), nullptr);
}

}  // namespace
}  // namespace quorvin
