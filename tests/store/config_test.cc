/*
 * Checks that CONFIG brings the four data files to their starting state: no memories, rules or
 * kinds, and five default replies. Each test opens the files with OpenDataFiles and passes the
 * same FILESOBJECT to CONFIG, then looks at the stored bytes and, in two of the tests, at the open
 * files' state. The first test uses a real directory; the others use memory, where old contents
 * and a refused creation are easily staged.
 */
#include "store/config.h"

#include <gtest/gtest.h>

#include "../support/temp_dir.h"
#include "store/posix_file.h"
#include "testing/memory_file.h"

namespace quorvin {
namespace {

using testing::Concat;
using testing::Record;

TEST(ConfigTest, CreatesTheFourFilesInAnEmptyDirectory) {
  testing::TempDir dir;
  PosixFileSystem fs(dir.path());
  FILESOBJECT files;
  OpenDataFiles(fs, files);
  CONFIG(fs, files);
  EXPECT_TRUE(dir.Read("brain32.dat").empty());
  EXPECT_TRUE(dir.Read("trans32.dat").empty());
  EXPECT_TRUE(dir.Read("tranh32.dat").empty());
  EXPECT_EQ(dir.Read("talk32.dat"),
            Concat({Record("Hello and welcome to Quorvin", 255),
                    Record("Oh, sorry ...", 255),
                    Record("Please don't shout on me", 255),
                    Record("Yapi!", 255), Record("I feel great!", 255)}));
  EXPECT_EQ(LASTREC(files, 1), 0);
  EXPECT_EQ(LASTREC(files, 2), 0);
  EXPECT_TRUE(EndOfFile(files.TRANSFILE));
}

TEST(ConfigTest, ForgetsEverythingLearnt) {
  MemoryFileSystem fs;
  fs.Put("brain32.dat", Record("a line", 255));
  fs.Put("trans32.dat", Record("good", 99));
  // One kind byte goes with each 99-byte rule text, so this makes a complete rule.
  fs.Put("tranh32.dat", std::vector<uint8_t>(1, 131));
  fs.Put("talk32.dat", Record("changed greeting", 255));
  FILESOBJECT files;
  OpenDataFiles(fs, files);
  CONFIG(fs, files);
  EXPECT_TRUE(fs.File("brain32.dat").bytes.empty());
  EXPECT_TRUE(fs.File("trans32.dat").bytes.empty());
  EXPECT_TRUE(fs.File("tranh32.dat").bytes.empty());
  const auto& talk = fs.File("talk32.dat").bytes;
  // Five records of 255 bytes make 1275; record 3, counted from 0, starts at byte 765.
  ASSERT_EQ(talk.size(), 1275u);
  // Talk record 3: length 5, "Yapi!", then blanks to byte 254.
  std::vector<uint8_t> rec3(talk.begin() + 3 * 255, talk.begin() + 4 * 255);
  EXPECT_EQ(rec3[0], 5);
  EXPECT_EQ(std::string(rec3.begin() + 1, rec3.begin() + 6), "Yapi!");
  EXPECT_EQ(std::vector<uint8_t>(rec3.begin() + 6, rec3.end()),
            std::vector<uint8_t>(249, 0x20));
}

// All or nothing: one file that cannot be made keeps every other as it was.
TEST(ConfigTest, AFileThatCannotBeCreatedChangesNothing) {
  MemoryFileSystem fs;
  fs.Put("brain32.dat", Record("kept", 255));
  fs.RefuseCreate("talk32.dat");
  FILESOBJECT files;
  OpenDataFiles(fs, files);
  CONFIG(fs, files);
  EXPECT_EQ(fs.File("brain32.dat").bytes, Record("kept", 255));
  EXPECT_TRUE(files.BRAINFILE.usable());
  EXPECT_FALSE(fs.Exists("talk32.dat"));
  // Nothing refuses these two files, yet neither may be left behind when talk32.dat fails.
  EXPECT_FALSE(fs.Exists("trans32.dat"));
  EXPECT_FALSE(fs.Exists("tranh32.dat"));
  EXPECT_FALSE(fs.Exists("quorvin.journal"));
  // The error is reported on the file that refused, while BRAINFILE, left as it was, reports none.
  EXPECT_EQ(files.TALKFILE.last_write, Status::Error(EACCES));
  EXPECT_EQ(files.BRAINFILE.last_write, Status());
}

}  // namespace
}  // namespace quorvin
