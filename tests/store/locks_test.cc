#include "store/locks.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "../support/temp_dir.h"
#include "store/journal.h"
#include "testing/memory_file.h"

namespace quorvin {
namespace {

using testing::Record;

std::vector<uint8_t> Cat(std::vector<uint8_t> a,
                         const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// What a conversation's append does when its file's name came to lead
// elsewhere while it ran, and when a rewriter died leaving its journal.
struct FollowCase {
  const char* name;
  std::function<void(MemoryFileSystem&)> meanwhile;
  bool usable_after;
  std::vector<uint8_t> brain_after;  // when it is still there
  Status result;
};

TEST(PassLockTest, AnAppendFollowsTheNameAndNeverLandsOnAHalfRewrite) {
  const std::vector<uint8_t> old_line = Record("before", 255);
  const std::vector<uint8_t> restored = Record("restored", 255);
  const std::vector<uint8_t> line = Record("typed", 255);
  const FollowCase cases[] = {
      {"untouched", [](MemoryFileSystem&) {}, true, Cat(old_line, line),
       Status()},
      // A backup restored with mv: the lines typed after it go to it.
      {"replaced",
       [&](MemoryFileSystem& fs) {
         fs.Remove("brain32.dat");
         fs.Put("brain32.dat", restored);
       },
       true, Cat(restored, line), Status()},
      {"removed",
       [](MemoryFileSystem& fs) { fs.Remove("brain32.dat"); },
       false,
       {},
       Status::Error(ENOENT)},
      // A forget that died after it had cut the file: rolled back first.
      {"a dead rewriter's journal",
       [&](MemoryFileSystem& fs) {
         fs.Put(kJournalName,
                EncodeJournal({{kBrainFile, true, 255, 0, old_line, 0,
                                fs.InodeOf("brain32.dat")}}));
         fs.File("brain32.dat").bytes.clear();
       },
       true, Cat(old_line, line), Status()},
      // One that cannot be rolled back here: nothing is appended.
      {"a journal that cannot be undone",
       [&](MemoryFileSystem& fs) {
         fs.Put(kJournalName,
                EncodeJournal({{kBrainFile, true, 255, 0, old_line, 0,
                                fs.InodeOf("brain32.dat")}}));
         fs.File("brain32.dat").bytes.clear();
         fs.File("brain32.dat").refuse_writes = true;
       },
       true,
       {},
       Status::Error(ENOSPC)},
  };
  for (const FollowCase& c : cases) {
    MemoryFileSystem fs;
    fs.Put("brain32.dat", old_line);
    FILESOBJECT files;
    OpenDataFiles(fs, files);
    c.meanwhile(fs);
    uint8_t rec[255];
    EncodeRecord(line.data() + 1, line[0], 255, rec);
    EXPECT_EQ(AppendRecord(files.BRAINFILE, rec), c.result) << c.name;
    EXPECT_EQ(files.BRAINFILE.usable(), c.usable_after) << c.name;
    if (fs.Exists("brain32.dat")) {
      EXPECT_EQ(fs.File("brain32.dat").bytes, c.brain_after) << c.name;
    }
  }
}

}  // namespace
}  // namespace quorvin
