// In-place rewrites on real files, and appends by a conversation that
// counted before another process rewrote the file shorter.
#include "store/rewrite.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "../support/temp_dir.h"
#include "store/posix_file.h"
#include "testing/forwarding_file.h"
#include "testing/memory_file.h"

namespace quorvin {
namespace {

using testing::Concat;
using testing::Record;
using testing::TempDir;

// Gives 0 when stat fails. Comparing the number before and after a rewrite tells an edit of the
// same file from a new file renamed over the old one.
ino_t Inode(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Two sets of descriptors on one directory play two processes: mine_ is the conversation that
// opened the files early, theirs_ the one that rewrites them behind its back.
class RewriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("brain32.dat",
               Concat({Record("a", 255), Record("b", 255), Record("c", 255)}));
    dir_.Write("trans32.dat", Concat({Record("one", 99), Record("two", 99)}));
    // One kind byte for each rule, matched by position: 131 belongs to "one" and 133 to "two".
    // Whatever drops or adds a text has to do the same here.
    dir_.Write("tranh32.dat", {131, 133});
    dir_.Write("talk32.dat", {});
    OpenDataFiles(fs_, mine_);
    OpenDataFiles(fs_, theirs_);
  }
  // Drops the first record of brain32.dat, through the other process's
  // descriptors.
  void DropFirstMemory() {
    ASSERT_EQ(RewriteWhole(theirs_, theirs_.BRAINFILE,
                           [](std::vector<uint8_t>& b) {
                             // 255 bytes are one whole record, so the file goes from 765 bytes to
                             // 510 and the old record 1 becomes record 0.
                             b.erase(b.begin(), b.begin() + 255);
                             return true;
                           }),
              RewriteResult::kWritten);
  }

  // The order of these members matters: fs_ is built from the path of dir_, and since members go
  // in reverse order, the open files are gone before the directory is removed.
  TempDir dir_;
  PosixFileSystem fs_{dir_.path()};
  FILESOBJECT mine_, theirs_;
};

TEST_F(RewriteTest, TheSameFileChangesUnderAnOpenDescriptor) {
  const ino_t before = Inode(dir_.File("brain32.dat"));
  DropFirstMemory();
  // The same inode means the bytes were changed in place, which is what lets descriptors opened
  // earlier see them.
  EXPECT_EQ(Inode(dir_.File("brain32.dat")), before);
  EXPECT_EQ(dir_.Read("brain32.dat"),
            Concat({Record("b", 255), Record("c", 255)}));
  // A conversation that opened the file earlier reads the new contents.
  Str255 got;
  GETREC(mine_.BRAINFILE, 0, got);
  EXPECT_EQ(got.view(), "b");
  // The 2 picks the memories here, as 1 picks the rules further down. The count comes out as 510 /
  // 255 = 2, so it follows the file and not what was there when mine_ opened it.
  EXPECT_EQ(LASTREC(mine_, 2), 2);
}

// A backup restored with mv after the files were opened: the rewrite finds
// the name leading elsewhere once it holds the locks, and edits what is
// under the name, not the file that was replaced.
TEST_F(RewriteTest, AFileReplacedAfterItWasOpenedIsRewrittenUnderItsName) {
  // Two records that differ from those in SetUp, so that the result shows which file was edited.
  // The rename moves only the name; both sets of descriptors still lead to the old file.
  dir_.Write("backup", Concat({Record("x 4711", 255), Record("y", 255)}));
  std::filesystem::rename(dir_.File("backup"), dir_.File("brain32.dat"));
  // Kept only to be compared below. It must not be followed after the rewrite, which may have
  // closed that file.
  RawFile* replaced = mine_.BRAINFILE.file.get();
  ASSERT_EQ(RewriteWhole(mine_, mine_.BRAINFILE,
                         [](std::vector<uint8_t>& b) {
                           b.erase(b.begin(), b.begin() + 255);
                           return true;
                         }),
            RewriteResult::kWritten);
  // Only the backup's second record is left, so the edit was given the bytes now under the name
  // and not the three old memories.
  EXPECT_EQ(dir_.Read("brain32.dat"), Record("y", 255));
  EXPECT_NE(mine_.BRAINFILE.file.get(), replaced);  // opened anew
  // The replaced file, still open in the other process, is as it was.
  Str255 got;
  GETREC(theirs_.BRAINFILE, 0, got);
  EXPECT_EQ(got.view(), "a");
}

// A name replaced at every try, as a loop of mv would: given up after the
// third new start, with nothing changed and the name said.
TEST(RewriteReplacedTest, ANameReplacedAtEveryTryChangesNothing) {
  TempDir dir;
  dir.Write("brain32.dat", Concat({Record("a", 255), Record("b", 255)}));
  PosixFileSystem disk(dir.path());
  int replacements = 0;
  // Runs a hook each time an exclusive lock is asked for on brain32.dat. The replacement thus
  // falls between the opening of the file and the check made under the lock, which is the moment
  // the rewrite has to notice.
  class Replacing : public WrappingFileSystem {
   public:
    Replacing(FileSystem* base, std::function<void()> on_lock)
        : WrappingFileSystem(base), on_lock_(std::move(on_lock)) {}

   private:
    class File : public ForwardingFile {
     public:
      File(std::unique_ptr<RawFile> f, std::function<void()>* hook)
          : ForwardingFile(std::move(f)), hook_(hook) {}
      int Lock(LockMode mode) override {
        // The hook goes before the real lock, so that by the time the lock is held the name
        // already leads to another file. Shared locks pass through without a replacement.
        if (mode == LockMode::kExclusive) (*hook_)();
        return ForwardingFile::Lock(mode);
      }

     private:
      // Points into the file system that made this file, so that file system has to outlive it.
      // The test declares files after fs, and files is therefore destroyed first.
      std::function<void()>* hook_;
    };
    std::unique_ptr<RawFile> Wrap(const std::string& name,
                                  std::unique_ptr<RawFile> f) override {
      // The other data files and the journal are handed back unwrapped, so only brain32.dat is
      // ever replaced.
      if (name != "brain32.dat") return f;
      return std::make_unique<File>(std::move(f), &on_lock_);
    }
    std::function<void()> on_lock_;
  } fs(&disk, [&] {
    ++replacements;
    // Each replacement carries its number, so the contents at the end tell which one was left
    // standing.
    dir.Write("backup",
              Record("restored " + std::to_string(replacements), 255));
    std::filesystem::rename(dir.File("backup"), dir.File("brain32.dat"));
  });
  FILESOBJECT files;
  OpenDataFiles(fs, files);
  bool edited = false;
  EXPECT_EQ(RewriteWhole(files, files.BRAINFILE,
                         [&](std::vector<uint8_t>& b) {
                           // Set to prove that the edit is not even called while the name keeps
                           // changing; the clear would show in the file if its result were
                           // written.
                           edited = true;
                           b.clear();
                           return true;
                         }),
            RewriteResult::kFailed);
  EXPECT_FALSE(edited);
  EXPECT_EQ(replacements, 4);  // the first try and three new starts
  EXPECT_EQ(files.BRAINFILE.last_write, Status::Error(kReplaced));
  EXPECT_EQ(FailureText(files.BRAINFILE, *files.BRAINFILE.last_write).view(),
            "brain32.dat: replaced while it was rewritten");
  // The fourth replacement is untouched, and no journal stays behind for a later start to act on.
  EXPECT_EQ(dir.Read("brain32.dat"), Record("restored 4", 255));
  EXPECT_FALSE(dir.Exists("quorvin.journal"));
}

// A count taken before the shrink is stale: record 3 would start at byte 765, while the file now
// ends at 510. Writing there would leave a gap of one record, so the append has to find the end
// anew.
TEST_F(RewriteTest, AnAppendCountedBeforeAShrinkLandsAfterTheLastRecord) {
  const int16_t counted = LASTREC(mine_, 2);
  ASSERT_EQ(counted, 3);
  DropFirstMemory();
  AppendRecord(mine_.BRAINFILE, Str255("d"));
  EXPECT_EQ(dir_.Read("brain32.dat"),
            Concat({Record("b", 255), Record("c", 255), Record("d", 255)}));
}

// The same stale count, with two files that must stay in step. After one rule is forgotten, the
// new text belongs at byte 99 and its kind at byte 1, not at 198 and 2.
TEST_F(RewriteTest, ARuleTaughtAfterRulesWereForgottenStaysPaired) {
  ASSERT_EQ(LASTREC(mine_, 1), 2);
  ASSERT_EQ(RewriteRuleFiles(
                theirs_,
                [](std::vector<uint8_t>& texts, std::vector<uint8_t>& kinds) {
                  // One rule is 99 bytes of text and one byte of kind. Both are dropped in the
                  // same edit, so no rule is left with its neighbour's kind.
                  texts.erase(texts.begin(), texts.begin() + 99);
                  kinds.erase(kinds.begin());
                  return true;
                }),
            RewriteResult::kWritten);
  RULESOBJECT rule;
  rule.TEXT.Assign("three");
  rule.KIND = kSadRule;
  AppendRule(mine_, rule);
  EXPECT_EQ(dir_.Read("trans32.dat"),
            Concat({Record("two", 99), Record("three", 99)}));
  // 133 is still the kind of "two", and the new rule's kind comes after it.
  EXPECT_EQ(dir_.Read("tranh32.dat"), (std::vector<uint8_t>{133, 129}));
}

// The edit works on a copy in memory, and its return value decides whether that copy is written.
// Here it empties the copy and then returns false, so the file keeps its three records.
TEST_F(RewriteTest, ADeclinedEditOrAnUnusableFileWritesNothing) {
  const auto before = dir_.Read("brain32.dat");
  EXPECT_EQ(RewriteWhole(mine_, mine_.BRAINFILE,
                         [](std::vector<uint8_t>& b) {
                           b.clear();
                           return false;
                         }),
            RewriteResult::kDeclined);
  EXPECT_EQ(dir_.Read("brain32.dat"), before);
  // Bound to a name but never opened. The rewrite fails although the edit would have accepted.
  DataFile missing;
  BindFile(missing, "missing.dat");
  EXPECT_EQ(RewriteWhole(mine_, missing, [](auto&) { return true; }),
            RewriteResult::kFailed);
  // Starts with one byte in it, so that the empty result shows a failed read clears the vector and
  // leaves no old contents to be taken for the file's.
  std::vector<uint8_t> bytes = {1};
  EXPECT_FALSE(ReadWhole(missing, &bytes));
  EXPECT_TRUE(bytes.empty());
}

TEST_F(RewriteTest, ReadWholeSeesAPartialTailAndTheRuleFilesTogether) {
  // 99 + 2 = 101 bytes: one whole record and the start of another. The tail must reach the caller
  // as it is and not be rounded down to 99, or an edit could not see it.
  dir_.Write("trans32.dat", Concat({Record("one", 99), {7, 7}}));
  std::vector<uint8_t> texts, kinds;
  ASSERT_TRUE(ReadRuleFiles(mine_, &texts, &kinds));
  EXPECT_EQ(texts.size(), 101u);
  EXPECT_EQ(kinds, (std::vector<uint8_t>{131, 133}));
}

// A rewrite that fails leaves the reason in the failing file, as a failed
// append does, and a rule rewrite whose kinds fail leaves the texts alone.
TEST(RewriteFailureTest, TheFailingFileKeepsWhy) {
  const std::vector<uint8_t> three =
      Concat({Record("a", 255), Record("b", 255), Record("c", 255)});
  // The cases cover a write that never starts, a write that stops partway and a file that cannot
  // be made shorter. Each must end with the old three records.
  const struct {
    const char* name;
    int short_write;  // -1: every write refused
    ByteEdit edit;
  } cases[] = {
      {"a changed record, refused", -1,
       [](std::vector<uint8_t>& b) { return b[1] = 'z', true; }},
      {"a changed record, cut short", 1,
       [](std::vector<uint8_t>& b) { return b[1] = 'z', true; }},
      {"a shrink, the cut refused", -1,
       [](std::vector<uint8_t>& b) { return b.resize(510), true; }},
  };
  for (const auto& c : cases) {
    MemoryFileSystem fs;
    fs.Put("brain32.dat", three);
    FILESOBJECT files;
    OpenDataFiles(fs, files);
    MemoryFileState& state = fs.File("brain32.dat");
    // The sign picks the fault: -1 refuses every write, while 1 leaves writes allowed and cuts one
    // short, so that there is something to undo.
    state.refuse_writes = c.short_write < 0;
    state.short_write = c.short_write;
    // Differs from the ENOSPC that the memory file gives when no error is set, as in the rule
    // rewrite below. Finding EDQUOT in last_write shows that the file's own error was passed on.
    state.refuse_error = EDQUOT;
    EXPECT_EQ(RewriteWhole(files, files.BRAINFILE, c.edit),
              RewriteResult::kFailed)
        << c.name;
    EXPECT_EQ(files.BRAINFILE.last_write, Status::Error(EDQUOT)) << c.name;
    // The rewrite counts as a write tried.
    EXPECT_TRUE(files.BRAINFILE.last_write.has_value()) << c.name;
    // And, all or nothing, it changed no byte: what did land was undone.
    EXPECT_EQ(state.bytes, three) << c.name;
  }

  MemoryFileSystem fs;
  fs.Put("trans32.dat", Concat({Record("one", 99), Record("two", 99)}));
  fs.Put("tranh32.dat", {131, 133});
  FILESOBJECT files;
  OpenDataFiles(fs, files);
  // talk32.dat was never put into this file system, so the failure is that of a file that could
  // not be opened, and last_write says ENOENT.
  EXPECT_EQ(RewriteWhole(files, files.TALKFILE, [](auto&) { return true; }),
            RewriteResult::kFailed);
  EXPECT_EQ(files.TALKFILE.last_write, Status::Error(ENOENT));

  // Only the kinds refuse. Had the texts been written all the same, "two" would be the first text
  // while the first kind was still that of "one".
  fs.File("tranh32.dat").refuse_writes = true;
  EXPECT_EQ(RewriteRuleFiles(
                files,
                [](std::vector<uint8_t>& texts, std::vector<uint8_t>& kinds) {
                  texts.erase(texts.begin(), texts.begin() + 99);
                  kinds.erase(kinds.begin());
                  return true;
                }),
            RewriteResult::kFailed);
  EXPECT_EQ(files.TRANHFILE.last_write, Status::Error(ENOSPC));
  // The texts file may have no write on record or one that went well; value_or lets both pass and
  // catches only an error blamed on the wrong file.
  EXPECT_EQ(files.TRANSFILE.last_write.value_or(Status()), Status());
  EXPECT_EQ(fs.File("trans32.dat").bytes,
            Concat({Record("one", 99), Record("two", 99)}));
}

// The bulk routines an import applies through: each refusal writes nothing,
// and what is written is what the single appends and writes would write.
TEST(BulkTest, AppendsAndWritesLandWhereTheRecordRoutinesPutThem) {
  const std::vector<uint8_t> two = Concat({Record("a", 255), Record("b", 255)});
  const struct {
    const char* name;
    std::vector<uint8_t> brain;
    // How many texts to append, named m0, m1 and so on. The last case adds kMaxRecords - 1 to the
    // two already there, one more than the limit, and the whole batch is refused instead of being
    // cut to fit.
    size_t adding;
    BulkResult result;
    // Whole records found before the append. 510 + 3 bytes still count as 2, so the new records
    // start at byte 510 and cover the partial one.
    size_t had;
    std::vector<uint8_t> after;
  } cases[] = {
      {"onto whole records", two, 1, BulkResult::kWritten, 2,
       Concat({two, Record("m0", 255)})},
      {"over a partial record", Concat({two, {9, 9, 9}}), 2,
       BulkResult::kWritten, 2,
       Concat({two, Record("m0", 255), Record("m1", 255)})},
      {"past the record limit", two, size_t{kMaxRecords} - 1, BulkResult::kFull,
       2, two},
  };
  for (const auto& c : cases) {
    MemoryFileSystem fs;
    fs.Put("brain32.dat", c.brain);
    FILESOBJECT files;
    OpenDataFiles(fs, files);
    std::vector<Str255> texts;
    for (size_t i = 0; i < c.adding; ++i)
      texts.emplace_back("m" + std::to_string(i));
    size_t had = 0;
    EXPECT_EQ(AppendRecords(files, files.BRAINFILE, texts, &had), c.result)
        << c.name;
    EXPECT_EQ(had, c.had) << c.name;
    EXPECT_EQ(fs.File("brain32.dat").bytes, c.after) << c.name;
  }
}

// The number of texts decides where a rule goes. With two texts the new kind belongs at index 2,
// and kinds from there on belong to no rule; they are overwritten or cut. With fewer kinds than
// texts there is no correct place, and nothing is written.
TEST(BulkTest, RulesAppendKindsFirstAndRefuseTextsWithoutKinds) {
  const std::vector<uint8_t> texts =
      Concat({Record("one", 99), Record("two", 99)});
  const struct {
    const char* name;
    std::vector<uint8_t> kinds;
    BulkResult result;
    std::vector<uint8_t> kinds_after;
  } cases[] = {
      {"in step", {131, 133}, BulkResult::kWritten, {131, 133, 129}},
      {"a kind left over is overwritten",
       {131, 133, 130},
       BulkResult::kWritten,
       {131, 133, 129}},
      {"kinds left over are cut",
       {131, 133, 130, 130, 130},
       BulkResult::kWritten,
       {131, 133, 129}},
      {"a text without its kind", {131}, BulkResult::kOutOfStep, {131}},
  };
  for (const auto& c : cases) {
    MemoryFileSystem fs;
    fs.Put("trans32.dat", texts);
    fs.Put("tranh32.dat", c.kinds);
    FILESOBJECT files;
    OpenDataFiles(fs, files);
    RULESOBJECT rule;
    rule.TEXT.Assign("three");
    rule.KIND = kSadRule;
    size_t had = 0;
    EXPECT_EQ(AppendRules(files, {rule}, &had), c.result) << c.name;
    // Two in every case, the refused one included, since it is the texts that are counted and not
    // the kinds.
    EXPECT_EQ(had, 2u) << c.name;
    EXPECT_EQ(fs.File("tranh32.dat").bytes, c.kinds_after) << c.name;
    EXPECT_EQ(fs.File("trans32.dat").bytes,
              c.result == BulkResult::kWritten
                  ? Concat({texts, Record("three", 99)})
                  : texts)
        << c.name;
  }
}

// Numbers count from 0, and a number equal to the count of whole records appends.
TEST(BulkTest, PutRecordsWritesAtTheNumberAndRefusesPastTheEnd) {
  MemoryFileSystem fs;
  const std::vector<uint8_t> two = Concat({Record("a", 255), Record("b", 255)});
  // Two whole records and two stray bytes, 512 in all. Record 1 is replaced in place, and record 2
  // starts at byte 510, over the stray bytes.
  fs.Put("talk32.dat", Concat({two, {1, 2}}));
  FILESOBJECT files;
  OpenDataFiles(fs, files);
  int32_t past = -1;
  EXPECT_EQ(PutRecords(files, files.TALKFILE,
                       {{1, Str255("B")}, {2, Str255("c")}}, &past),
            BulkResult::kWritten);
  EXPECT_EQ(fs.File("talk32.dat").bytes,
            Concat({Record("a", 255), Record("B", 255), Record("c", 255)}));
  const std::vector<uint8_t> before = fs.File("talk32.dat").bytes;
  // Three records now, so 3 would be the next free number and 4 leaves a hole. Record 0 could be
  // written, but the batch is refused as a whole and it stays "a".
  EXPECT_EQ(PutRecords(files, files.TALKFILE,
                       {{0, Str255("x")}, {4, Str255("y")}}, &past),
            BulkResult::kPastEnd);
  // The number that did not fit is handed back for the message to the user.
  EXPECT_EQ(past, 4);
  EXPECT_EQ(fs.File("talk32.dat").bytes, before);
}

// A file past its record limit: a rewrite that may not cut it refuses,
// reading and changing nothing; one that may (the repair, the reset) cuts
// it first, unjournaled, so that even a rewrite that then fails and rolls
// back leaves it cut, and its journal holds no byte past the limit.
TEST(RewritePastLimitTest, OnlyARewriteThatMayCutTouchesIt) {
  const uint64_t limit = RecordLimit(kBrainRecordSize);
  // The limit is 32767 * 255 = 8355585 bytes. The 300 on top are one record and 45 bytes, so the
  // surplus is not a whole number of records either.
  std::vector<uint8_t> brain(limit + 300, 'x');
  const std::vector<uint8_t> talk = Record("hi", 255);
  for (const bool may_cut : {false, true}) {
    for (const bool fails : {false, true}) {
      MemoryFileSystem fs;
      fs.Put("brain32.dat", brain);
      fs.Put("talk32.dat", talk);
      FILESOBJECT files;
      OpenDataFiles(fs, files);
      // The rewrite's own write refused; its undoing goes through.
      MemoryFileState& talk_state = fs.File("talk32.dat");
      // Looks at the number of the write: the first is refused when the case is to fail, and the
      // second clears the flag again, so that the rollback can write.
      talk_state.on_write = [&](int n) {
        talk_state.refuse_writes = fails && n == 1;
      };
      // The journal as it stands when the first file is written.
      uint64_t journal_bytes = 0;
      // Takes the size once, at the first write that finds a journal. It stays 0 when the rewrite
      // is refused before it writes one.
      fs.File("brain32.dat").on_write = [&](int) {
        if (journal_bytes == 0 && fs.Exists("quorvin.journal"))
          journal_bytes = fs.File("quorvin.journal").bytes.size();
      };
      RewriteRequest request;
      request.cut_past_limit = may_cut;
      request.needs = 0;
      // Stays 0 unless the edit is called, which is how the refused cases show that nothing was
      // read for it.
      size_t seen = 0;
      const RewriteOutcome out =
          RewriteFiles(fs, files, request, [&](FilesContent& c) {
            seen = c.bytes[kBrainFile].size();
            // Byte 0 is the length, so this turns "hi" into "Hi". Both files are changed, so a
            // failure in one has to be undone in the other as well.
            c.bytes[kTalkFile][1] = 'H';
            c.bytes[kBrainFile].resize(255);
            c.bytes[kBrainFile][0] = 'y';
            return true;
          });
      const std::string name = std::string(may_cut ? "may cut" : "may not") +
                               (fails ? ", the write fails" : "");
      EXPECT_FALSE(fs.Exists("quorvin.journal")) << name;
      if (!may_cut) {
        EXPECT_EQ(out.result, RewriteResult::kFailed) << name;
        // Only the file past its limit is blamed; talk32.dat is left alone without being reported.
        ASSERT_EQ(out.failures.size(), 1u) << name;
        EXPECT_STREQ(out.failures[0].name, "brain32.dat");
        EXPECT_EQ(out.failures[0].error, kPastRecordLimit);
        EXPECT_EQ(seen, 0u) << name;
        EXPECT_TRUE(out.cut.empty()) << name;
        EXPECT_EQ(fs.File("brain32.dat").bytes, brain) << name;
        EXPECT_EQ(fs.File("talk32.dat").bytes, talk) << name;
        continue;
      }
      EXPECT_EQ(out.result,
                fails ? RewriteResult::kFailed : RewriteResult::kWritten)
          << name;
      // The cut is reported even when the rewrite then fails, because those 300 bytes are gone in
      // both cases.
      ASSERT_EQ(out.cut.size(), 1u) << name;
      EXPECT_EQ(out.cut[0].file, kBrainFile);
      EXPECT_EQ(out.cut[0].bytes, 300u);
      EXPECT_EQ(CutLine(out.cut[0]),
                "brain32.dat: cut 300 bytes past its 32767 records; they are "
                "not kept");
      // The edit was given the file already cut, so it never sees bytes past the limit.
      EXPECT_EQ(seen, limit) << name;
      // The journal kept the brain's bytes up to the limit and no more.
      EXPECT_GT(journal_bytes, limit) << name;
      EXPECT_LT(journal_bytes, limit + 1024) << name;
      if (fails) {
        // Rolled back to what the rewrite read: cut, never grown again.
        EXPECT_EQ(fs.File("brain32.dat").bytes,
                  std::vector<uint8_t>(brain.begin(), brain.begin() + limit))
            << name;
        EXPECT_EQ(fs.File("talk32.dat").bytes, talk) << name;
      } else {
        // One record is left, with the first byte changed by the edit and the other 254 as they
        // were.
        std::vector<uint8_t> first(brain.begin(), brain.begin() + 255);
        first[0] = 'y';
        EXPECT_EQ(fs.File("brain32.dat").bytes, first) << name;
        EXPECT_EQ(fs.File("talk32.dat").bytes[1], 'H') << name;
      }
    }
  }
}

}  // namespace
}  // namespace quorvin
