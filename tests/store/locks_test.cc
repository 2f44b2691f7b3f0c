#include "store/locks.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "../support/temp_dir.h"
#include "store/files.h"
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

// A directory whose stamp the test sets, counting the looks at it and at
// the names.
class StampedFileSystem : public MemoryFileSystem {
 public:
  FileIdentity stamp{.modified_sec = 1};
  int stamp_looks = 0;
  int name_looks = 0;
  bool DirectoryStamp(FileIdentity* id, bool* settled) override {
    ++stamp_looks;
    *id = stamp;
    *settled = true;
    return true;
  }
  bool NameLeadsTo(const std::string& name, RawFile* file) override {
    ++name_looks;
    return MemoryFileSystem::NameLeadsTo(name, file);
  }
  // A backup of the replies restored with mv: another file by the name, and
  // another stamp of the directory.
  void RestoreReplies() {
    Remove("talk32.dat");
    Put("talk32.dat", Record("restored", 255));
    ++stamp.modified_nsec;
  }
};

// The reply of a step follows talk32.dat's name with the look at the
// directory its rule scan took under the rules' lock, and looks itself only
// in a step without one.
struct ReplyLookCase {
  const char* name;
  bool restored_before_the_scan;
  bool scan;  // the step takes the rules' lock
  bool restored_after_the_scan;
  int stamp_looks;  // of the reply's follow
  int name_looks;
  const char* reply;       // answered in this step
  const char* next_reply;  // in the next one, which has a scan
};

TEST(PassLockTest, AReplyFollowsItsNameWithTheLookOfTheStepsScan) {
  const ReplyLookCase cases[] = {
      {"nothing changed", false, true, false, 0, 0, "greeting", "greeting"},
      {"restored before the scan", true, true, false, 0, 1, "restored",
       "restored"},
      // A change after the look shows at the next one.
      {"restored after the scan", false, true, true, 0, 0, "greeting",
       "restored"},
      {"no scan, nothing changed", false, false, false, 1, 0, "greeting",
       "greeting"},
      {"no scan, restored", true, false, false, 1, 1, "restored", "restored"},
  };
  for (const ReplyLookCase& c : cases) {
    SCOPED_TRACE(c.name);
    StampedFileSystem fs;
    fs.Put("talk32.dat", Record("greeting", 255));
    fs.Put("trans32.dat", Record("i am sad", 99));
    fs.Put("tranh32.dat", {0x81});
    FILESOBJECT files;
    OpenDataFiles(fs, files);
    // A step of an earlier turn: its look is not this step's.
    { PassLock earlier(files.TRANSFILE, LockMode::kShared, true); }
    auto step = [&](bool restored_before, bool scan, bool restored_after,
                    int* stamp_looks, int* name_looks) {
      ForgetWrites(files);
      if (restored_before) fs.RestoreReplies();
      if (scan) {
        PassLock lock(files.TRANSFILE, LockMode::kShared, true);
        EXPECT_TRUE(lock.held());
      }
      if (restored_after) fs.RestoreReplies();
      fs.stamp_looks = fs.name_looks = 0;
      FollowNameAfter(files.TALKFILE, files.TRANSFILE);
      if (stamp_looks != nullptr) *stamp_looks = fs.stamp_looks;
      if (name_looks != nullptr) *name_looks = fs.name_looks;
      Str255 reply;
      GETREC(files.TALKFILE, 0, reply);
      return std::string(reply.view());
    };
    int stamp_looks = -1, name_looks = -1;
    EXPECT_EQ(step(c.restored_before_the_scan, c.scan,
                   c.restored_after_the_scan, &stamp_looks, &name_looks),
              c.reply);
    EXPECT_EQ(stamp_looks, c.stamp_looks);
    EXPECT_EQ(name_looks, c.name_looks);
    EXPECT_EQ(step(false, true, false, nullptr, nullptr), c.next_reply);
  }
}

}  // namespace
}  // namespace quorvin
