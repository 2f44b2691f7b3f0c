// The journal's bytes and whose journal is obeyed: what decodes as one, who
// may have written it, and what recovery does with entries whose file was
// replaced or cut by a power cut.
#include "store/journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "../support/temp_dir.h"
#include "testing/memory_file.h"

namespace quorvin {
namespace {

using testing::Concat;

std::vector<uint8_t> Bytes(size_t n, uint8_t v) {
  return std::vector<uint8_t>(n, v);
}

// Taking the vector by value leaves the caller's bytes whole. A length past the end would pad with
// zeros instead of cutting, so n has to stay within the size.
std::vector<uint8_t> Prefix(std::vector<uint8_t> bytes, size_t n) {
  bytes.resize(n);
  return bytes;
}

// Entries whose checksum holds but which no rewrite writes: a rollback must
// never write where a file never had bytes, nor take a file past its record
// limit, nor act twice on one file.
TEST(JournalDecodeTest, AWholeJournalOfImpossibleEntriesIsNone) {
  // The limit itself must decode and one byte more must not, so the cases below use both
  // brain_limit and brain_limit + 1.
  const uint64_t brain_limit = uint64_t{kMaxRecords} * 255;
  const struct {
    const char* name;
    // In order: file number, whether the file was there, its old size, the offset the saved bytes
    // start at, the bytes, device, inode. In a possible entry the bytes run exactly to the old
    // size, as 2 + 3 = 5. The two wrapping cases meet that sum only modulo 2^64: UINT64_MAX + 1 is
    // 0 and UINT64_MAX + 2 is 1, so checking the sum alone would let them through.
    std::vector<JournalEntry> entries;
    bool whole;
  } cases[] = {
      {"the bytes from 2 to the end of 5",
       {{1, true, 5, 2, {7, 8, 9}, 3, 4}},
       true},
      {"a file that was not there", {{3, false, 0, 0, {}}}, true},
      {"all four files",
       {{0, true, 1, 0, {1}},
        {1, true, 1, 0, {1}},
        {2, true, 1, 0, {1}},
        {3, true, 1, 0, {1}}},
       true},
      {"brain32.dat at its record limit",
       {{0, true, brain_limit, brain_limit, {}}},
       true},
      {"no entry at all", {}, false},
      {"one file twice", {{1, true, 1, 0, {7}}, {1, true, 1, 0, {7}}}, false},
      {"bytes from past the end, wrapping to its size",
       {{1, true, 0, UINT64_MAX, {7}}},
       false},
      {"bytes from past the end, wrapping past its size",
       {{1, true, 1, UINT64_MAX, {7, 8}}},
       false},
      {"no fifth file", {{4, true, 1, 0, {7}}}, false},
      {"bytes of a file that was not there", {{3, false, 1, 0, {7}}}, false},
      {"a file that was not there, with an inode",
       {{3, false, 0, 0, {}, 0, 12}},
       false},
      {"brain32.dat a byte past its record limit",
       {{0, true, brain_limit + 1, brain_limit + 1, {}}},
       false},
      {"a size of 2^63",
       {{0, true, uint64_t{1} << 63, uint64_t{1} << 63, {}}},
       false},
      {"tranh32.dat past its 32767 kinds",
       {{2, true, 32768, 32768, {}}},
       false},
  };
  for (const auto& c : cases) {
    // Starts with a stale entry, so a decoder that refuses without clearing its output fails the
    // comparison below.
    std::vector<JournalEntry> got = {JournalEntry{}};
    // The encoder does not judge its entries: the impossible ones get a good checksum too, so a
    // refusal can come only from what the entries say.
    const std::vector<uint8_t> bytes = EncodeJournal(c.entries);
    EXPECT_EQ(DecodeJournalBytes(bytes, &got),
              c.whole ? JournalBytes::kWhole : JournalBytes::kImpossible)
        << c.name;
    // A refusal hands back nothing, not even the entries before the bad one: in "one file twice"
    // the first entry alone would be possible.
    EXPECT_EQ(got, c.whole ? c.entries : std::vector<JournalEntry>{}) << c.name;
  }
}

// A whole journal of the layout before device and inode were kept is refused
// and kept, not taken for a torn one and removed with the old bytes in it;
// one whose checksum fails is torn like any other.
TEST(JournalDecodeTest, AWholeJournalOfTheEarlierLayoutIsRefusedNotTorn) {
  // Built by hand, since EncodeJournal writes the present layout. The magic takes bytes 0 to 7 and
  // the count 8 to 15, so the entry starts at 16.
  std::vector<uint8_t> earlier = {'Q', 'V', 'J', 'O', 'U', 'R', 'N', '1'};
  const uint8_t entry[] = {1, 1};         // trans32.dat, it was there
  const uint64_t words[] = {1, 2, 0, 2};  // count; size, from, length
  // Appends eight bytes, lowest first, whatever the byte order of the machine.
  auto put = [&](uint64_t v) {
    for (int i = 0; i < 8; ++i) earlier.push_back(uint8_t(v >> (8 * i)));
  };
  put(words[0]);
  earlier.insert(earlier.end(), entry, entry + 2);
  for (int i = 1; i < 4; ++i) put(words[i]);
  earlier.push_back('h');
  earlier.push_back('i');
  // 64-bit FNV-1a over all the bytes so far, magic included. It has to be finished before put(h)
  // appends it, because the checksum does not cover itself.
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint8_t b : earlier) h = (h ^ b) * 0x100000001b3ull;
  put(h);
  std::vector<uint8_t> torn = earlier;
  // Turns file 1 into file 0, which is also a valid number, and leaves the stored checksum as it
  // was.
  torn[16] ^= 1;  // the entry's file, under the checksum
  std::vector<JournalEntry> got = {JournalEntry{}};
  EXPECT_EQ(DecodeJournalBytes(earlier, &got), JournalBytes::kImpossible);
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(DecodeJournalBytes(torn, &got), JournalBytes::kIncomplete);
}

// The checksum covers every byte: a journal torn or changed anywhere, its
// bytes or its checksum, is no journal, whatever the byte became.
TEST(JournalDecodeTest, EveryOneByteChangeOfAWholeJournalIsNone) {
  // Covers the shapes an entry can take: a long run of saved bytes (255 + 255 = 510), a file that
  // was not there, and a short run from inside a file (1 + 2 = 3).
  const std::vector<uint8_t> whole =
      EncodeJournal({{0, true, 510, 255, Bytes(255, 'a'), 2049, 77},
                     {3, false, 0, 0, {}},
                     {2, true, 3, 1, {129, 131}, 2049, 78}});
  std::vector<JournalEntry> entries;
  ASSERT_TRUE(DecodeJournal(whole, &entries));
  int changes = 0;
  for (size_t at = 0; at < whole.size(); ++at) {
    for (int v = 0; v < 256; ++v) {
      // Setting a byte to the value it has would leave the journal whole.
      if (v == whole[at]) continue;
      std::vector<uint8_t> changed = whole;
      changed[at] = static_cast<uint8_t>(v);
      // The answer must be kIncomplete even where the new value would also make an entry
      // impossible: a failed checksum outranks whatever the entries seem to say. ASSERT stops at
      // the first miss instead of printing thousands.
      ASSERT_EQ(DecodeJournalBytes(changed, &entries),
                JournalBytes::kIncomplete)
          << "byte " << at << " set to " << v;
      ASSERT_TRUE(entries.empty());
      ++changes;
    }
  }
  // Each byte has 255 other values; the count shows that the loops really tried them all.
  EXPECT_EQ(changes, static_cast<int>(whole.size()) * 255);
}

TEST(JournalDecodeTest, TheBoundHoldsFourFilesAtTheirRecordLimits) {
  std::vector<JournalEntry> full;
  for (uint8_t i = 0; i < 4; ++i) {
    const uint64_t limit = JournaledSizeLimit(i);
    // Saving from offset 0 puts the whole file in the journal, the most one entry can hold.
    full.push_back({i, true, limit, 0, Bytes(limit, 'x'), 1, i});
  }
  const std::vector<uint8_t> bytes = EncodeJournal(full);
  // Equality, not just a bound: a smaller constant would make recovery refuse a journal a rewrite
  // can write, as it refuses one of kMaxJournalBytes + 1 bytes.
  EXPECT_EQ(bytes.size(), kMaxJournalBytes);
  EXPECT_LT(kMaxJournalBytes, uint64_t{21} * 1000 * 1000);
  std::vector<JournalEntry> got;
  EXPECT_TRUE(DecodeJournal(bytes, &got));
  EXPECT_EQ(got, full);
}

// The mode carries the file type as well as the permissions, as in st_mode: 0100600 is a regular
// file, 040775 a directory, 010600 a FIFO.
FileIdentity Id(uint32_t owner, uint32_t group, uint32_t mode) {
  FileIdentity id;
  id.owner = owner;
  id.group = group;
  id.mode = mode;
  return id;
}

TEST(JournalTrustTest, OnlyAJournalItsOwnersProgramsCouldHaveWrittenIsObeyed) {
  constexpr uint32_t kMe = 1000, kOther = 1001, kGroup = 50, kElse = 60;
  // Writable by owner and group but not by others, which the group's case depends on; open_dir
  // lets anyone create a name in it.
  const FileIdentity closed_dir = Id(kMe, kGroup, 040775);
  const FileIdentity open_dir = Id(0, 0, 041777);
  const struct {
    const char* name;
    FileIdentity journal;
    // Null when the directory's identity could not be had; the group's journal is then refused.
    const FileIdentity* dir;
    // The files the journal would change. An empty list must not count as "owner of every file",
    // which would hold for anyone.
    std::vector<FileIdentity> changed;
    bool obeyed;
  } cases[] = {
      {"mine",
       Id(kMe, kElse, 0100600),
       &open_dir,
       {Id(kOther, kElse, 0100600)},
       true},
      {"root's",
       Id(0, 0, 0100600),
       &open_dir,
       {Id(kMe, kGroup, 0100600)},
       true},
      {"the owner's of every file it changes",
       Id(kOther, kElse, 0100600),
       &open_dir,
       {Id(kOther, kElse, 0100644), Id(kOther, kElse, 0100644)},
       true},
      {"another's, changing one of mine",
       Id(kOther, kElse, 0100600),
       &open_dir,
       {Id(kOther, kElse, 0100644), Id(kMe, kElse, 0100644)},
       false},
      {"another's, changing nothing there",
       Id(kOther, kElse, 0100600),
       &open_dir,
       {},
       false},
      {"the group's, in a directory only the group writes",
       Id(kOther, kGroup, 0100660),
       &closed_dir,
       {Id(kMe, kGroup, 0100660), Id(kMe, kGroup, 0100664)},
       true},
      {"the group's, in a directory anyone writes",
       Id(kOther, kGroup, 0100660),
       &open_dir,
       {Id(kMe, kGroup, 0100660)},
       false},
      {"the group's, in a directory that cannot be asked",
       Id(kOther, kGroup, 0100660),
       nullptr,
       {Id(kMe, kGroup, 0100660)},
       false},
      {"the group's, a file not writable by the group",
       Id(kOther, kGroup, 0100660),
       &closed_dir,
       {Id(kMe, kGroup, 0100660), Id(kMe, kGroup, 0100644)},
       false},
      {"the group's, a file of another group",
       Id(kOther, kGroup, 0100660),
       &closed_dir,
       {Id(kMe, kElse, 0100660)},
       false},
      {"mine, but a FIFO",
       Id(kMe, kGroup, 010600),
       &closed_dir,
       {Id(kMe, kGroup, 0100660)},
       false},
      {"mine, but a directory",
       Id(kMe, kGroup, 040700),
       &closed_dir,
       {Id(kMe, kGroup, 0100660)},
       false},
  };
  // Being mine or root's is enough whatever the directory or the files' owners, but only for a
  // regular file. The group's way needs every file to be of that group and group-writable: one
  // 0100644 among them refuses the whole journal.
  for (const auto& c : cases)
    EXPECT_EQ(MayObey(c.journal, kMe, c.dir, c.changed), c.obeyed) << c.name;
}

// A persona of memory files and a journal of a forget killed after it cut
// brain32.dat and talk32.dat.
class RecoveryTest : public ::testing::Test {
 protected:
  // brain_ and talk_ keep the contents from before the forget, while the file system gets them
  // already cut to 255 bytes.
  void SetUp() override {
    brain_ = Bytes(510, 'b');
    talk_ = Bytes(1275, 't');
    fs_.Put("brain32.dat", Bytes(255, 'b'));
    fs_.Put("trans32.dat", {});
    fs_.Put("tranh32.dat", {});
    fs_.Put("talk32.dat", Bytes(255, 't'));
  }
  // Inodes are read when this is called, so a test that replaces a file has to call it first, or
  // the entry would name the replacement. The saved bytes complete the cut files: 255 + 255 = 510
  // and 255 + 1020 = 1275.
  std::vector<uint8_t> Journal() {
    return EncodeJournal(
        {{0, true, 510, 255, Bytes(255, 'b'), 0, fs_.InodeOf("brain32.dat")},
         {3, true, 1275, 255, Bytes(1020, 't'), 0, fs_.InodeOf("talk32.dat")}});
  }
  void Own(uint32_t user, uint32_t journal, uint32_t files) {
    fs_.user = user;
    fs_.File(kJournalName).owner = journal;
    for (const char* n :
         {"brain32.dat", "trans32.dat", "tranh32.dat", "talk32.dat"})
      fs_.File(n).owner = files;
  }
  MemoryFileSystem fs_;
  std::vector<uint8_t> brain_, talk_;
};

TEST_F(RecoveryTest, AnotherUsersJournalIsNeitherRolledBackNorRemoved) {
  fs_.Put(kJournalName, Journal());
  Own(1000, 1001, 1000);
  std::vector<FileFailure> failures;
  EXPECT_FALSE(RecoverJournal(fs_, &failures));
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(FailureLine(failures[0]), "quorvin.journal: not yours (uid 1001)");
  EXPECT_TRUE(NotObeyed(failures[0]));
  EXPECT_TRUE(fs_.Exists(kJournalName));
  EXPECT_EQ(fs_.File("brain32.dat").bytes, Bytes(255, 'b'));
  EXPECT_EQ(fs_.File("talk32.dat").bytes, Bytes(255, 't'));

  // The files' owner's own journal is rolled back by any who may write
  // them.
  Own(1000, 1001, 1001);
  failures.clear();
  // The journal is the one the first attempt left in place; only the files' owner has changed, and
  // user 1000 still owns neither.
  EXPECT_TRUE(RecoverJournal(fs_, &failures));
  EXPECT_FALSE(fs_.Exists(kJournalName));
  EXPECT_EQ(fs_.File("brain32.dat").bytes, brain_);
  EXPECT_EQ(fs_.File("talk32.dat").bytes, talk_);
}

TEST_F(RecoveryTest, AJournalOfNoShapeOrSizeOfOursStays) {
  const struct {
    const char* name;
    std::vector<uint8_t> journal;
    bool removed;
  } cases[] = {
      {"cut short: never followed by a change", Prefix(Journal(), 40), true},
      {"a whole journal of a size of 2^63",
       EncodeJournal({{0, true, uint64_t{1} << 63, uint64_t{1} << 63, {}}}),
       false},
      {"past the bound", Bytes(kMaxJournalBytes + 1, 0), false},
  };
  for (const auto& c : cases) {
    fs_.Put(kJournalName, c.journal);
    std::vector<FileFailure> failures;
    // A torn journal counts as recovered and is removed. The one past the bound is kept although
    // zeros are no whole journal either: its size alone decides.
    EXPECT_EQ(RecoverJournal(fs_, &failures), c.removed) << c.name;
    EXPECT_EQ(fs_.Exists(kJournalName), !c.removed) << c.name;
    if (!c.removed) {
      ASSERT_EQ(failures.size(), 1u) << c.name;
      EXPECT_EQ(FailureLine(failures[0]),
                "quorvin.journal: not a journal this program wrote")
          << c.name;
      EXPECT_EQ(NotObeyedLine(failures[0]),
                "quorvin.journal: not a journal this program wrote: not "
                "rolled back; nothing read or written")
          << c.name;
    }
    // Still cut in every case: a torn journal is not applied in part before it is removed.
    EXPECT_EQ(fs_.File("brain32.dat").bytes, Bytes(255, 'b')) << c.name;
  }
}

TEST_F(RecoveryTest, AnEntryWhoseNameLeadsElsewhereIsDroppedAndNamed) {
  fs_.Put(kJournalName, Journal());
  // A backup moved over brain32.dat while the journal was hot.
  fs_.Remove("brain32.dat");
  // The new file gets another inode than the one in the journal, which is how the entry is known
  // not to belong to it.
  fs_.Put("brain32.dat", Bytes(765, 'k'));
  std::vector<FileFailure> failures, dropped;
  // A dropped entry is no failure: recovery still succeeds, rolls back the other file and removes
  // the journal, and the drop is told through its own list.
  EXPECT_TRUE(RecoverJournal(fs_, &failures, &dropped));
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(FailureLine(dropped[0]),
            "brain32.dat: replaced since a rewrite was cut short; its old "
            "bytes were not put back");
  EXPECT_EQ(fs_.File("brain32.dat").bytes, Bytes(765, 'k'));
  EXPECT_EQ(fs_.File("talk32.dat").bytes, talk_);
  EXPECT_FALSE(fs_.Exists(kJournalName));
}

// A power cut took a conversation's unsynced appends, below the first byte
// a rewrite changed: the rollback leaves the file as it survived, with no
// zeros where the lost records were.
TEST_F(RecoveryTest, ARollbackNeverPadsAFileWithZeros) {
  const struct {
    const char* name;
    JournalEntry entry;
    std::vector<uint8_t> now;
    std::vector<uint8_t> after;
  } cases[] = {
      {"an import's entry past the end that survived",
       {0, true, 765, 765, {}},
       Bytes(255, 'b'),
       Bytes(255, 'b')},
      {"a forget's bytes from past the end that survived",
       {0, true, 765, 510, Bytes(255, 'c')},
       Bytes(255, 'b'),
       Bytes(255, 'b')},
      {"bytes from inside what survived: put back whole",
       {0, true, 765, 255, Bytes(510, 'c')},
       Bytes(300, 'b'),
       Concat({Bytes(255, 'b'), Bytes(510, 'c')})},
  };
  // A copy, because the inode is filled in for each case.
  for (auto c : cases) {
    fs_.Put("brain32.dat", c.now);
    // Without the present file's inode the entry would be dropped as replaced, and the padding
    // rule would go untested.
    c.entry.inode = fs_.InodeOf("brain32.dat");
    fs_.Put(kJournalName, EncodeJournal({c.entry}));
    std::vector<FileFailure> failures;
    EXPECT_TRUE(RecoverJournal(fs_, &failures)) << c.name;
    // Bytes go back only if the file still reaches their offset. With 255 left and an offset of
    // 510, writing would leave zeros from 255 to 509, so the file stays as it is; with 300 left
    // and an offset of 255, the 510 bytes go back and make 765.
    EXPECT_EQ(fs_.File("brain32.dat").bytes, c.after) << c.name;
  }
}

}  // namespace
}  // namespace quorvin
