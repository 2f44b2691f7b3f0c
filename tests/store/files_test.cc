/*
 * Checks how numbered, fixed-size records travel between Pascal-style strings or rules and four
 * data files, with an in-memory file system standing where the disk would be. Talk and brain lines
 * take 255 bytes each; a rule is split into a 99-byte text in trans32.dat and a one-byte kind in
 * tranh32.dat at the same number. Tests put bytes in place, open the files, go through GETREC,
 * PUTREC, LASTREC or the append calls, then compare the raw bytes. Files must exist before they
 * are opened, because opening does not create them. The later tests cover stale counts, torn or
 * refused writes and the failure kept in last_write.
 */
#include "store/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../support/temp_dir.h"
#include "testing/forwarding_file.h"
#include "testing/memory_file.h"

namespace quorvin {
namespace {

using testing::Concat;
using testing::Record;

// Holds one file system and one set of files opened on it. files_ is declared after fs_, so it is
// destroyed first and its open files go before the file system they came from.
class FilesTest : public ::testing::Test {
 protected:
  void Open() { OpenDataFiles(fs_, files_); }
  // Creates all four files empty, then opens them.
  void OpenEmpty() {
    for (const char* n :
         {"talk32.dat", "brain32.dat", "trans32.dat", "tranh32.dat"})
      fs_.Put(n, {});
    Open();
  }
  // Returns the live contents, not a copy, so a test sees writes made after the call and can also
  // resize a file behind the back of files_.
  std::vector<uint8_t>& Bytes(const char* name) { return fs_.File(name).bytes; }

  MemoryFileSystem fs_;
  FILESOBJECT files_;
};

TEST_F(FilesTest, ShortStringRecordIsLengthTextAndFiller) {
  OpenEmpty();
  PUTREC(files_.TALKFILE, 0, Str255("Yapi!"));
  // One length byte, 5 characters and 249 bytes of filler make 255.
  ASSERT_EQ(Bytes("talk32.dat").size(), 255u);
  EXPECT_EQ(Bytes("talk32.dat"), Record("Yapi!", 255));

  Str255 back("previous");
  GETREC(files_.TALKFILE, 0, back);
  EXPECT_EQ(back.view(), "Yapi!");
}

TEST_F(FilesTest,
       BrainFileOf300BytesCountsOneRecordAndAppendOverwritesTheTail) {
  // 300 bytes are one whole record plus 45 stray bytes, so 300 / 255 counts 1. Record 1 starts at
  // byte 255, right on the stray bytes, and writing it in full brings the file to 510 bytes with
  // no 'x' left.
  fs_.Put("brain32.dat",
          Concat({Record("first", 255), std::vector<uint8_t>(45, 'x')}));
  Open();
  EXPECT_EQ(LASTREC(files_, 2), 1);
  PUTREC(files_.BRAINFILE, LASTREC(files_, 2), ShortString<99>("second"));
  EXPECT_EQ(Bytes("brain32.dat").size(), 510u);
  EXPECT_EQ(Bytes("brain32.dat"),
            Concat({Record("first", 255), Record("second", 255)}));
  EXPECT_EQ(LASTREC(files_, 2), 2);
}

TEST_F(FilesTest, RuleRoundTripsThroughBothFiles) {
  OpenEmpty();
  RULESOBJECT rule;
  rule.TEXT = Str255("good boy");
  rule.KIND = kHappyRule;
  // The count has to be taken again for each rule: the first call gets 0, the second gets 1.
  // Reusing the first number would overwrite the first rule.
  PUTREC(files_, LASTREC(files_, 1), rule);
  PUTREC(files_, LASTREC(files_, 1), rule);
  EXPECT_EQ(Bytes("trans32.dat").size(), 198u);
  EXPECT_EQ(Bytes("tranh32.dat"),
            (std::vector<uint8_t>{kHappyRule, kHappyRule}));
  EXPECT_EQ(LASTREC(files_, 1), 2);

  RULESOBJECT back;
  GETREC(files_, 1, back);
  EXPECT_EQ(back.TEXT.view(), "good boy");
  EXPECT_EQ(back.KIND, kHappyRule);
}

TEST_F(FilesTest, NinetyNineCharacterTextKeepsOnly98OnDisk) {
  OpenEmpty();
  RULESOBJECT rule;
  // A 99-byte record spends one byte on the length, leaving room for 98 characters. This text has
  // 99, so the final 'Z' has no place in the file although the length byte still says 99.
  std::string text(98, 'a');
  text += 'Z';
  rule.TEXT = Str255(text);
  rule.KIND = kSadRule;
  PUTREC(files_, 0, rule);
  const std::vector<uint8_t>& trans = Bytes("trans32.dat");
  ASSERT_EQ(trans.size(), 99u);
  EXPECT_EQ(trans[0], 99);
  EXPECT_EQ(trans[98], 'a');  // the 98th character; the 'Z' is not stored

  RULESOBJECT back;
  // Prefilled with 'q' so that position 99 shows what the read leaves alone. The stored length 99
  // comes back, but the record supplies characters 1 to 98 only.
  back.TEXT = Str255(std::string(99, 'q'));
  GETREC(files_, 0, back);
  EXPECT_EQ(back.TEXT.length(), 99);
  EXPECT_EQ(back.TEXT.view().substr(0, 98), std::string(98, 'a'));
  EXPECT_EQ(back.TEXT.at(99), 'q');  // position 99 left as it was
}

TEST_F(FilesTest, MissingFilesAreUnusableAndSilent) {
  Open();  // nothing exists
  Str255 buf("kept");
  GETREC(files_.TALKFILE, 2, buf);
  EXPECT_EQ(buf.view(), "kept");
  PUTREC(files_.BRAINFILE, 0, Str255("lost"));
  // A write to a file that was missing at opening must not create it.
  EXPECT_FALSE(fs_.Exists("brain32.dat"));
  EXPECT_EQ(LASTREC(files_, 1), 0);
  EXPECT_EQ(LASTREC(files_, 2), 0);
  // A file that could not be opened reports its end at once, so a read loop over it makes no pass.
  EXPECT_TRUE(EndOfFile(files_.BRAINFILE));
  RULESOBJECT rule;
  // 77 is an arbitrary mark: if it survives, the read of a missing rule has not touched the
  // caller's object.
  rule.KIND = 77;
  GETREC(files_, 0, rule);
  EXPECT_EQ(rule.KIND, 77);
}

TEST_F(FilesTest, ReadingPastTheWholeRecords) {
  // One whole record, then 4 bytes of a damaged second one.
  fs_.Put("talk32.dat", Concat({Record("Hello", 255), {3, 'x', 'y', 'z'}}));
  Open();
  Str255 buf("abcdefgh");
  // Record 5 would start at byte 1275 of a 259-byte file, so no byte is read and the buffer keeps
  // its old text.
  GETREC(files_.TALKFILE, 5, buf);  // nothing there at all
  EXPECT_EQ(buf.view(), "abcdefgh");
  GETREC(files_.TALKFILE, 1, buf);  // the partial record lands at the start
  EXPECT_EQ(buf.view(), "xyz");
  Str255 longer("0123456789");
  // The new bytes replace the file while it is open, and the next read sees them. The partial
  // record gives length 9 and two characters, so "0123456789" becomes "xy" followed by its own old
  // characters 3 to 9, "2345678".
  fs_.Put("talk32.dat", Concat({Record("Hello", 255), {9, 'x', 'y'}}));
  GETREC(files_.TALKFILE, 1, longer);
  EXPECT_EQ(longer.view(), "xy2345678");  // only what it covers changes
}

TEST_F(FilesTest, OversizedLengthBytesAreClamped) {
  std::vector<uint8_t> brain(255, 'b');
  brain[0] = 255;  // more than a 255-byte record can hold
  fs_.Put("brain32.dat", brain);
  std::vector<uint8_t> trans(99, 't');
  trans[0] = 200;
  fs_.Put("trans32.dat", trans);
  fs_.Put("tranh32.dat", {kSadRule});
  Open();
  Str255 wide;
  GETREC(files_.BRAINFILE, 0, wide);
  EXPECT_EQ(wide.length(), 254);
  // The same record read into a smaller string is limited by that string: 255 becomes 99 here,
  // where the 255-character string above got 254, the most the record itself holds.
  ShortString<99> narrow;
  GETREC(files_.BRAINFILE, 0, narrow);
  EXPECT_EQ(narrow.length(), 99);
  RULESOBJECT rule;
  GETREC(files_, 0, rule);
  EXPECT_EQ(rule.TEXT.length(), 99);
}

// Every reader of a record's text takes the same clamp.
TEST(RecordCodecTest, TextOfClampsTheLengthToWhatTheRecordHolds) {
  // The limit is the record size less its length byte: 254 for 255 bytes and 98 for 99 bytes. The
  // rows take lengths below, at and above each limit.
  const struct {
    int record_size;
    uint8_t length_byte;
    int length;
  } rows[] = {{255, 0, 0},  {255, 5, 5},  {255, 254, 254}, {255, 255, 254},
              {99, 98, 98}, {99, 99, 98}, {99, 200, 98}};
  for (const auto& r : rows) {
    std::vector<uint8_t> rec(static_cast<size_t>(r.record_size), 'c');
    rec[0] = r.length_byte;
    const RecordText text = TextOf(rec.data(), r.record_size);
    // The unary plus turns the uint8_t into an int, so a failure prints the number and not a
    // character.
    EXPECT_EQ(text.length, r.length) << r.record_size << "/" << +r.length_byte;
    // The result points into the record that was passed in and owns no text, so that buffer must
    // outlive it.
    EXPECT_EQ(text.chars, rec.data() + 1);
    EXPECT_EQ(text.view(), std::string(static_cast<size_t>(r.length), 'c'));
  }
}

TEST_F(FilesTest, EndOfFileCountsWholeRecords) {
  fs_.Put("brain32.dat", Concat({Record("a", 255), Record("b", 255), {1, 2}}));
  Open();
  DataFile& brain = files_.BRAINFILE;
  int visited = 0;
  Str255 buf;
  // The loop depends on GETREC moving the file's position, which EndOfFile compares with the whole
  // records. The file has 512 bytes: after records 0 and 1 the end is reached, and the last 2
  // bytes cause no third pass.
  for (int16_t n = 0; !EndOfFile(brain); ++n) {
    GETREC(brain, n, buf);
    ++visited;
  }
  EXPECT_EQ(visited, 2);
  EXPECT_EQ(buf.view(), "b");
}

TEST_F(FilesTest, SelectorsOtherThanOneAndTwoTouchNoFile) {
  OpenEmpty();
  // Gives the brain file a count of 1, so a selector wrongly treated as 2 would not return 0.
  fs_.Put("brain32.dat", Record("x", 255));
  for (int16_t w : {0, 3, -1}) EXPECT_EQ(LASTREC(files_, w), 0) << w;
}

TEST_F(FilesTest, A16BitRecordNumberNeverWraps) {
  OpenEmpty();
  // Fills the file to the limit: records 0 to 32766, 8355585 bytes. The count is then 32767, the
  // largest int16_t, so one more record would have no count that fits.
  fs_.Put("brain32.dat", std::vector<uint8_t>(size_t{kMaxRecords} * 255, 0));
  EXPECT_EQ(LASTREC(files_, 2), 32767);
  PUTREC(files_.BRAINFILE, LASTREC(files_, 2), Str255("one too many"));
  EXPECT_EQ(Bytes("brain32.dat").size(), size_t{kMaxRecords} * 255);
  PUTREC(files_.BRAINFILE, -1, Str255("negative"));
  EXPECT_EQ(Bytes("brain32.dat").size(), size_t{kMaxRecords} * 255);
  // The text "negative" would have put its length, 8, in byte 0, so a zero there shows that record
  // -1 did not land on record 0.
  EXPECT_EQ(Bytes("brain32.dat")[0], 0);
}

TEST_F(FilesTest, AppendGoesPastRecordsAnotherWriterAddedSinceTheCount) {
  OpenEmpty();
  // A second set of handles on the same files plays the other writer. files_ was opened while they
  // were empty, so an append that trusted the size at opening would go to record 0 and destroy
  // "theirs".
  FILESOBJECT other;
  OpenDataFiles(fs_, other);
  PUTREC(other.BRAINFILE, LASTREC(other, 2), Str255("theirs"));
  AppendRecord(files_.BRAINFILE, Str255("mine"));
  EXPECT_EQ(Bytes("brain32.dat"),
            Concat({Record("theirs", 255), Record("mine", 255)}));

  RULESOBJECT a, b;
  a.TEXT = Str255("a");
  a.KIND = kSadRule;
  b.TEXT = Str255("b");
  b.KIND = kQuitRule;
  PUTREC(other, LASTREC(other, 1), b);
  AppendRule(files_, a);
  EXPECT_EQ(Bytes("tranh32.dat"), (std::vector<uint8_t>{kQuitRule, kSadRule}));
  // The second 99-byte record starts at byte 99 with its length, so its first character is at byte
  // 100.
  EXPECT_EQ(Bytes("trans32.dat")[99 + 1], 'a');
}

// PUTREC at a number is a plain write there, whatever was counted before:
// a stale count overwrites, where an append would not.
TEST_F(FilesTest, PutrecAtAStaleCountWritesAtThatNumber) {
  OpenEmpty();
  FILESOBJECT other;
  OpenDataFiles(fs_, other);
  // Taken while the file is empty, so it stays 0 after the other writer fills record 0. Writing
  // there replaces "theirs" and leaves one record.
  const int16_t counted = LASTREC(files_, 2);
  AppendRecord(other.BRAINFILE, Str255("theirs"));
  PUTREC(files_.BRAINFILE, counted, Str255("mine"));
  EXPECT_EQ(Bytes("brain32.dat"), Record("mine", 255));

  RULESOBJECT a, b;
  a.TEXT = Str255("a");
  a.KIND = kSadRule;
  b.TEXT = Str255("b");
  b.KIND = kQuitRule;
  const int16_t next = LASTREC(files_, 1);
  AppendRule(other, b);
  PUTREC(files_, next, a);
  EXPECT_EQ(Bytes("tranh32.dat"), (std::vector<uint8_t>{kSadRule}));
  EXPECT_EQ(Bytes("trans32.dat"), Record("a", 99));
}

TEST_F(FilesTest, OverwritingAnExistingRecordStaysInPlace) {
  OpenEmpty();
  for (int16_t k = 0; k < 5; ++k) PUTREC(files_.TALKFILE, k, Str255("r"));
  PUTREC(files_.TALKFILE, 2, Str255("new"));
  EXPECT_EQ(Bytes("talk32.dat").size(), 1275u);
  Str255 back;
  GETREC(files_.TALKFILE, 2, back);
  EXPECT_EQ(back.view(), "new");
}

TEST_F(FilesTest, AFailedWriteIsLostAndChangesNothing) {
  OpenEmpty();
  PUTREC(files_.TALKFILE, 0, Str255("before"));
  fs_.File("talk32.dat").refuse_writes = true;
  fs_.File("brain32.dat").refuse_writes = true;
  PUTREC(files_.TALKFILE, 0, Str255("after"));
  PUTREC(files_.BRAINFILE, LASTREC(files_, 2), Str255("lost"));
  EXPECT_EQ(Bytes("talk32.dat"), Record("before", 255));
  EXPECT_TRUE(Bytes("brain32.dat").empty());
  EXPECT_EQ(LASTREC(files_, 2), 0);
}

// The file is 10 records and one stray byte, 991 bytes. Asking for 4 records from number 8 yields
// 8 and 9 only, and asking from 10 yields none, so a caller must use the returned count and not
// the count it asked for.
TEST_F(FilesTest, ChunkedReadsStopAtTheLastWholeRecord) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 10; ++i) {
    auto r = Record(std::to_string(i), 99);
    bytes.insert(bytes.end(), r.begin(), r.end());
  }
  bytes.push_back(7);  // a stray byte
  fs_.Put("trans32.dat", bytes);
  Open();
  uint8_t buf[4 * 99];
  EXPECT_EQ(ReadRecords(files_.TRANSFILE, 0, buf, 4), 4);
  EXPECT_EQ(ReadRecords(files_.TRANSFILE, 8, buf, 4), 2);
  EXPECT_EQ(buf[99 + 1], '9');
  EXPECT_EQ(ReadRecords(files_.TRANSFILE, 10, buf, 4), 0);
  EXPECT_TRUE(EndOfFile(files_.TRANSFILE));
}

// Records which file each write went to, in order, to show the order of a
// rule's two halves.
class RecordingFileSystem : public WrappingFileSystem {
 public:
  explicit RecordingFileSystem(FileSystem* base) : WrappingFileSystem(base) {}
  std::vector<std::string> writes;  // "name@offset"

 private:
  class File : public ForwardingFile {
   public:
    File(std::unique_ptr<RawFile> f, std::string name,
         std::vector<std::string>* log)
        : ForwardingFile(std::move(f)), name_(std::move(name)), log_(log) {}
    bool WriteAt(uint64_t off, const uint8_t* buf, size_t n,
                 int* error) override {
      // Logged before the write is passed on, so a write that then fails is in the list too.
      log_->push_back(name_ + "@" + std::to_string(off));
      return ForwardingFile::WriteAt(off, buf, n, error);
    }

   private:
    std::string name_;
    // Points at the list in the RecordingFileSystem that wrapped this file, so nothing may be
    // written through the file once that object is gone.
    std::vector<std::string>* log_;
  };
  std::unique_ptr<RawFile> Wrap(const std::string& name,
                                std::unique_ptr<RawFile> f) override {
    return std::make_unique<File>(std::move(f), name, &writes);
  }
};

TEST_F(FilesTest, ARuleIsWrittenKindFirstThenTextAtTheTextFilesCount) {
  // tranh32.dat one longer than trans32.dat: a kind a crash left without
  // its text. The next rule takes that slot.
  fs_.Put("trans32.dat", Record("old", 99));
  fs_.Put("tranh32.dat", {kSadRule, kQuitRule});
  RecordingFileSystem rec(&fs_);
  OpenDataFiles(rec, files_);
  RULESOBJECT rule;
  rule.TEXT = Str255("new");
  rule.KIND = kHappyRule;
  // The slot comes from the text file, which has one whole record, and not from the kind file,
  // which has two. So the number is 1, and the new kind replaces the leftover kQuitRule.
  PUTREC(files_, LASTREC(files_, 1), rule);
  // The order matters when the program stops between the two writes. A kind without text is not
  // counted and is reused, while a text written first would be counted as a rule whose kind was
  // never stored.
  EXPECT_EQ(rec.writes,
            (std::vector<std::string>{"tranh32.dat@1", "trans32.dat@99"}));
  EXPECT_EQ(Bytes("tranh32.dat"), (std::vector<uint8_t>{kSadRule, kHappyRule}));
  EXPECT_EQ(Bytes("trans32.dat"),
            Concat({Record("old", 99), Record("new", 99)}));
}

TEST_F(FilesTest, ARuleWhoseKindCannotBeWrittenLeavesNoText) {
  OpenEmpty();
  fs_.File("tranh32.dat").refuse_writes = true;
  RULESOBJECT rule;
  rule.TEXT = Str255("lost");
  rule.KIND = kHappyRule;
  PUTREC(files_, LASTREC(files_, 1), rule);
  // The text must be skipped when its kind fails, or the count would rise for a rule that has no
  // kind.
  EXPECT_TRUE(Bytes("trans32.dat").empty());
  EXPECT_EQ(files_.TRANHFILE.last_write, Status::Error(ENOSPC));

  // A kind whose text could not follow is overwritten by the next rule.
  fs_.File("tranh32.dat").refuse_writes = false;
  fs_.File("trans32.dat").refuse_writes = true;
  // Here the kind is stored and the text refused, so the count stays 0 and the rule written
  // further down takes slot 0 in both files.
  PUTREC(files_, LASTREC(files_, 1), rule);
  EXPECT_EQ(Bytes("tranh32.dat"), (std::vector<uint8_t>{kHappyRule}));
  EXPECT_TRUE(Bytes("trans32.dat").empty());
  fs_.File("trans32.dat").refuse_writes = false;
  rule.KIND = kQuitRule;
  rule.TEXT = Str255("kept");
  PUTREC(files_, LASTREC(files_, 1), rule);
  EXPECT_EQ(Bytes("tranh32.dat"), (std::vector<uint8_t>{kQuitRule}));
  EXPECT_EQ(Bytes("trans32.dat"), Record("kept", 99));
}

// Another copy of the program, or the knowledge tool, changes a file between
// this copy's count and its append.
struct ChangeCase {
  const char* name;
  int before;    // whole records when counted
  // Measured in 255-byte brain records; the test scales it to the record size of the other files.
  size_t after;  // bytes by the time of the append
  int lands_at;  // record the append must take
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ChangeCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class AppendAfterChangeTest : public FilesTest,
                              public ::testing::WithParamInterface<ChangeCase> {
};

TEST_P(AppendAfterChangeTest, LandsRightAfterTheLastWholeRecord) {
  const ChangeCase& c = GetParam();
  std::vector<uint8_t> brain, trans;
  for (int i = 0; i < c.before; ++i) {
    brain = Concat({brain, Record("b" + std::to_string(i), 255)});
    trans = Concat({trans, Record("t" + std::to_string(i), 99)});
  }
  fs_.Put("brain32.dat", brain);
  fs_.Put("trans32.dat", trans);
  fs_.Put("tranh32.dat", std::vector<uint8_t>(c.before, kSadRule));
  Open();
  // These counts only confirm the state before the change. They are deliberately not passed to the
  // appends, which have to find the end for themselves.
  const int16_t lines = LASTREC(files_, 2);
  const int16_t rules = LASTREC(files_, 1);
  ASSERT_EQ(lines, c.before);
  ASSERT_EQ(rules, c.before);
  // The change: records cut or added, bytes of a partial record left over.
  auto resize = [&](const char* name, size_t record, uint8_t fill) {
    std::vector<uint8_t>& b = Bytes(name);
    // Whole records are scaled first, then the partial one in proportion. For 355 bytes the brain
    // file gets 255 + 100 = 355, and the text file 99 + 100 * 99 / 255 = 99 + 38 = 137 bytes, so
    // both keep one whole record and a torn one.
    size_t bytes = c.after / 255 * record + c.after % 255 * record / 255;
    b.resize(bytes, fill);
  };
  resize("brain32.dat", 255, 'x');
  resize("trans32.dat", 99, 'x');
  Bytes("tranh32.dat").resize(c.after / 255, kSadRule);

  AppendRecord(files_.BRAINFILE, Str255("mine"));
  RULESOBJECT rule;
  rule.TEXT = Str255("rule");
  rule.KIND = kQuitRule;
  AppendRule(files_, rule);

  // An exact multiple of the record size shows that the torn tail was overwritten: 355 bytes
  // become 510, not 610.
  EXPECT_EQ(Bytes("brain32.dat").size(), size_t(c.lands_at + 1) * 255);
  EXPECT_EQ(LASTREC(files_, 2), c.lands_at + 1);
  Str255 back;
  GETREC(files_.BRAINFILE, static_cast<int16_t>(c.lands_at), back);
  EXPECT_EQ(back.view(), "mine");
  EXPECT_EQ(Bytes("trans32.dat").size(), size_t(c.lands_at + 1) * 99);
  ASSERT_EQ(Bytes("tranh32.dat").size(), size_t(c.lands_at + 1));
  EXPECT_EQ(Bytes("tranh32.dat").back(), kQuitRule);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, AppendAfterChangeTest,
    ::testing::Values(ChangeCase{"Unchanged", 3, 3 * 255, 3},
                      ChangeCase{"Grown", 1, 3 * 255, 3},
                      ChangeCase{"ShrunkToOne", 3, 1 * 255, 1},
                      ChangeCase{"ShrunkToNothing", 3, 0, 0},
                      ChangeCase{"ShrunkLeavingAPartialRecord", 3, 255 + 100,
                                 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FilesTest, APartialRecordFromAFillingDiskIsNotCountedAndIsOverwritten) {
  OpenEmpty();
  PUTREC(files_.BRAINFILE, LASTREC(files_, 2), Str255("first"));
  // The file takes 100 bytes of the next write and then fails, which leaves 355 bytes. The count
  // remains 1, so the following record starts at byte 255 again and covers the torn one.
  fs_.File("brain32.dat").short_write = 100;
  PUTREC(files_.BRAINFILE, LASTREC(files_, 2), Str255("torn"));
  EXPECT_EQ(Bytes("brain32.dat").size(), 255u + 100u);
  EXPECT_EQ(files_.BRAINFILE.last_write, Status::Error(ENOSPC));
  EXPECT_EQ(LASTREC(files_, 2), 1);
  fs_.File("brain32.dat").short_write = -1;
  PUTREC(files_.BRAINFILE, LASTREC(files_, 2), Str255("second"));
  EXPECT_EQ(files_.BRAINFILE.last_write, Status());
  EXPECT_EQ(Bytes("brain32.dat"),
            Concat({Record("first", 255), Record("second", 255)}));
}

struct FailureCase {
  const char* name;
  // Runs after the four empty files are made and before they are opened, so it can also take files
  // away.
  std::function<void(MemoryFileSystem&)> setup;
  const char* file;  // the one written
  const char* text;  // what the failure is shown as
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class WriteFailureTest : public FilesTest,
                         public ::testing::WithParamInterface<FailureCase> {};

TEST_P(WriteFailureTest, TheFileRemembersWhyUntilAWriteSucceeds) {
  for (const char* n :
       {"talk32.dat", "brain32.dat", "trans32.dat", "tranh32.dat"})
    fs_.Put(n, {});
  GetParam().setup(fs_);
  Open();
  DataFile* f = nullptr;
  // Finds the open file by its name; the null check after the loop catches a case that names none
  // of the four.
  for (DataFile* d : {&files_.TALKFILE, &files_.BRAINFILE, &files_.TRANSFILE,
                      &files_.TRANHFILE})
    if (std::string(d->name) == GetParam().file) f = d;
  ASSERT_NE(f, nullptr);
  ForgetWrites(files_);
  RULESOBJECT rule;
  rule.TEXT = Str255("r");
  rule.KIND = kSadRule;
  if (f == &files_.TALKFILE) {
    PUTREC(*f, 1, Str255("x"));
  } else if (f == &files_.BRAINFILE) {
    PUTREC(*f, LASTREC(files_, 2), Str255("x"));
  } else {
    // Both rule files are reached through the rule overload, since a rule is written as a pair;
    // the case decides which of the two is expected to hold the failure.
    PUTREC(files_, LASTREC(files_, 1), rule);
  }
  EXPECT_TRUE(f->last_write.has_value());
  // value_or hides an outcome that was never recorded behind a default Status, so the has_value
  // check above is needed to tell the two apart.
  EXPECT_EQ(FailureText(*f, f->last_write.value_or(Status())).view(),
            GetParam().text);
}

std::vector<uint8_t> FullOf(int records, size_t size) {
  return std::vector<uint8_t>(static_cast<size_t>(records) * size, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, WriteFailureTest,
    ::testing::Values(
        FailureCase{"DiskFull",
                    [](MemoryFileSystem& fs) {
                      fs.File("brain32.dat").refuse_writes = true;
                    },
                    "brain32.dat", "brain32.dat: No space left on device"},
        FailureCase{"ReadOnlyTalk",
                    [](MemoryFileSystem& fs) {
                      fs.File("talk32.dat").refuse_writes = true;
                      fs.File("talk32.dat").refuse_error = EROFS;
                    },
                    "talk32.dat", "talk32.dat: Read-only file system"},
        FailureCase{"MissingAtStart",
                    [](MemoryFileSystem& fs) {
                      // Assigning a fresh file system drops all four files, and the brain file is
                      // not put back.
                      fs = MemoryFileSystem();
                      fs.Put("trans32.dat", {});
                      fs.Put("tranh32.dat", {});
                    },
                    "brain32.dat", "brain32.dat: No such file or directory"},
        FailureCase{"BrainAtTheRecordLimit",
                    [](MemoryFileSystem& fs) {
                      fs.Put("brain32.dat", FullOf(kMaxRecords, 255));
                    },
                    "brain32.dat", "brain32.dat is full: 32767 lines"},
        FailureCase{"RulesAtTheRecordLimit",
                    [](MemoryFileSystem& fs) {
                      // Five records beyond the limit, 32772 in all, yet the message still gives
                      // 32767.
                      fs.Put("trans32.dat", FullOf(kMaxRecords + 5, 99));
                      fs.Put("tranh32.dat", FullOf(kMaxRecords + 5, 1));
                    },
                    "trans32.dat", "trans32.dat is full: 32767 rules"},
        FailureCase{"KindFileMissing",
                    [](MemoryFileSystem& fs) {
                      fs = MemoryFileSystem();
                      // With the text file present and the kind file absent, the failure belongs
                      // to tranh32.dat, because the kind is written first.
                      fs.Put("trans32.dat", {});
                    },
                    "tranh32.dat", "tranh32.dat: No such file or directory"},
        FailureCase{"Written", [](MemoryFileSystem&) {}, "brain32.dat", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvin
