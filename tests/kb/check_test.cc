// check and check --repair on damaged files.
#include <gtest/gtest.h>

#include <functional>

#include "kb_fixture.h"

namespace quorvin {
namespace {

using testing::KbResult;
using testing::KbTest;
using testing::Record;
using Bytes = std::vector<uint8_t>;

// Appends bytes to one data file by reading it whole and writing it back. Whole records added this
// way are surplus records, and anything short of one becomes a partial record: 45 bytes on a
// brain32.dat of 510 leave two memories of 255 and a tail of 45.
void Grow(testing::TempDir& d, const char* name, const Bytes& more) {
  Bytes b = d.Read(name);
  b.insert(b.end(), more.begin(), more.end());
  d.Write(name, b);
}
// Overwrites a single byte, so the file keeps its size and its division into records. The index is
// not checked, so at must lie inside the file. A record begins with its length byte, which is why
// 255 in brain32.dat hits the length of memory 1, and 0 in trans32.dat that of rule 0.
void Poke(testing::TempDir& d, const char* name, size_t at, uint8_t v) {
  Bytes b = d.Read(name);
  b[at] = v;
  d.Write(name, b);
}

// Each case damages the same small persona, then runs check, check --repair and check again. The
// persona has five replies and two memories of 255 bytes, two rule texts of 99 and two kinds of
// one byte, hence the sizes 1275, 510, 198 and 2 where nothing is lost. A wrong length byte or an
// unknown kind could only be mended by guessing, so those cases expect no "repaired:" line and
// status 1.
TEST_F(KbTest, CheckReportsDamageAndRepairMendsWhatNeedsNoGuessing) {
  const struct {
    const char* name;
    std::function<void(testing::TempDir&)> damage;
    std::string report;    // check's output
    std::string repaired;  // the "repaired:" lines of check --repair
    // Also the expected status of the plain check run after the repair: 1 where a problem remains
    // that the repair left alone, 0 where none does.
    int status_after;      // of check --repair
    // Sizes afterwards of talk32, brain32, trans32 and tranh32.dat; -1 for
    // a file that is missing.
    std::vector<long> sizes;
  } cases[] = {
      {"clean", [](auto&) {}, "no problems\n", "", 0, {1275, 510, 198, 2}},
      {"partial memory",
       [](auto& d) { Grow(d, "brain32.dat", Bytes(45, 'x')); },
       "brain32.dat: ends in a partial record of 45 bytes\n",
       "repaired: brain32.dat: dropped a partial record of 45 bytes\n",
       0,
       {1275, 510, 198, 2}},
      {"partial reply",
       [](auto& d) { Grow(d, "talk32.dat", Bytes(1, 'x')); },
       "talk32.dat: ends in a partial record of 1 bytes\n",
       "repaired: talk32.dat: dropped a partial record of 1 bytes\n",
       0,
       {1275, 510, 198, 2}},
      {"partial rule text",
       [](auto& d) { Grow(d, "trans32.dat", Bytes(40, 'x')); },
       "trans32.dat: ends in a partial record of 40 bytes\n",
       "repaired: trans32.dat: dropped a partial record of 40 bytes\n",
       0,
       {1275, 510, 198, 2}},
      {"text without kind",
       [](auto& d) { d.Write("tranh32.dat", {131}); },
       "trans32.dat: rule 1 has a text but no kind in tranh32.dat\n",
       "repaired: trans32.dat: dropped 1 rule text(s) without a kind\n",
       0,
       {1275, 510, 99, 1}},
      {"kinds without text",
       [](auto& d) {
         // Four kinds now stand against two texts. Rules are numbered from 0, so the surplus kinds
         // are those of rules 2 and 3, and the repair cuts the file back to two bytes.
         Grow(d, "tranh32.dat", {131, 129});
       },
       "tranh32.dat: rules 2 to 3 have a kind but no text in trans32.dat\n",
       "repaired: tranh32.dat: dropped 2 rule kind(s) without a text\n",
       0,
       {1275, 510, 198, 2}},
      {"partial text and no kind",
       [](auto& d) {
         // Adds one whole text and 3 bytes over: 198 + 99 + 3 = 300. The order of the repairs
         // matters: the 3 bytes go first, which leaves three whole texts, and then the third is
         // dropped because there are only two kinds.
         Grow(d, "trans32.dat",
              testing::Concat({Record("new", 99), Record("", 3)}));
       },
       "trans32.dat: ends in a partial record of 3 bytes\n"
       "trans32.dat: rule 2 has a text but no kind in tranh32.dat\n",
       "repaired: trans32.dat: dropped a partial record of 3 bytes\n"
       "repaired: trans32.dat: dropped 1 rule text(s) without a kind\n",
       0,
       {1275, 510, 198, 2}},
      {"memory length byte too large",
       [](auto& d) { Poke(d, "brain32.dat", 255, 255); },
       "brain32.dat: memory 1: length byte 255, more than it can hold "
       "(254)\n",
       "",
       1,
       {1275, 510, 198, 2}},
      {"rule length byte too large",
       [](auto& d) { Poke(d, "trans32.dat", 0, 100); },
       "trans32.dat: rule 0: length byte 100, more than it can hold (99)\n",
       "",
       1,
       {1275, 510, 198, 2}},
      {"a 99-character rule is no damage",
       [](auto& d) { Poke(d, "trans32.dat", 0, 99); },
       "no problems\n",
       "",
       0,
       {1275, 510, 198, 2}},
      {"kind that never applies",
       [](auto& d) { Poke(d, "tranh32.dat", 1, 7); },
       "tranh32.dat: rule 1: kind 7 never applies (kinds are 128 to 133)\n",
       "",
       1,
       {1275, 510, 198, 2}},
      // A part of a persona: the program would take it for whole. Each
      // file it lacks is made as the program reads it.
      {"missing memories",
       [](auto& d) { std::filesystem::remove(d.File("brain32.dat")); },
       "brain32.dat: No such file or directory\n"
       "a part of a persona: brain32.dat is missing; check --repair makes "
       "it\n",
       "repaired: brain32.dat: made empty\n",
       0,
       {1275, 0, 198, 2}},
      {"missing replies",
       [](auto& d) { std::filesystem::remove(d.File("talk32.dat")); },
       "talk32.dat: No such file or directory\n"
       "a part of a persona: talk32.dat is missing; check --repair makes "
       "it\n",
       "repaired: talk32.dat: made with the 5 default replies\n",
       0,
       {1275, 510, 198, 2}},
      // Every rule is kept, none applies until it is taught again.
      {"missing kinds",
       [](auto& d) { std::filesystem::remove(d.File("tranh32.dat")); },
       "tranh32.dat: No such file or directory\n"
       "a part of a persona: tranh32.dat is missing; check --repair makes "
       "it\n",
       "repaired: tranh32.dat: made with kind 0 for each of the 2 rule(s) of "
       "trans32.dat (kept, never applied)\n",
       1,
       {1275, 510, 198, 2}},
      {"missing texts",
       [](auto& d) { std::filesystem::remove(d.File("trans32.dat")); },
       "trans32.dat: No such file or directory\n"
       "a part of a persona: trans32.dat is missing; check --repair makes "
       "it\n",
       "repaired: tranh32.dat: emptied of the 2 kind(s) it held without "
       "trans32.dat\n"
       "repaired: trans32.dat: made empty\n",
       0,
       {1275, 510, 0, 0}},
      {"only the memories",
       [](auto& d) {
         // With both rule files gone, neither has records the other must be matched to. They are
         // made empty together and reported on one line, unlike the cases above where one of the
         // two survives.
         for (const char* n : {"talk32.dat", "trans32.dat", "tranh32.dat"})
           std::filesystem::remove(d.File(n));
       },
       "talk32.dat: No such file or directory\n"
       "trans32.dat: No such file or directory\n"
       "tranh32.dat: No such file or directory\n"
       "a part of a persona: talk32.dat, trans32.dat and tranh32.dat are "
       "missing; check --repair makes them\n",
       "repaired: talk32.dat: made with the 5 default replies\n"
       "repaired: trans32.dat and tranh32.dat: made empty\n",
       0,
       {1275, 510, 0, 0}},
      {"three replies",
       [](auto& d) { std::filesystem::resize_file(d.File("talk32.dat"), 765); },
       "talk32.dat: holds 3 of the 5 replies\n",
       "",
       1,
       {765, 510, 198, 2}},
      // What lies past a file's record limit is never read, so it is cut
      // unjournaled; a partial record there is part of it.
      {"past the record limit",
       [](auto& d) { d.Write("brain32.dat", Bytes(size_t{32768} * 255)); },
       "brain32.dat: 255 bytes past its 32767 records, which the program "
       "never reads\n",
       "repaired: brain32.dat: cut 255 bytes past its 32767 records; they are "
       "not kept\n",
       0,
       {1275, 32767L * 255, 198, 2}},
      {"a partial record past the limit, and damage within it",
       [](auto& d) {
         // Exactly 32767 rule texts and 3 bytes more. The zero fill makes them empty texts, so the
         // only length byte to be reported is the one set next.
         Bytes texts(size_t{32767} * 99 + 3);
         // Offset 99 is the length byte of rule 1, well within the limit. Cutting the tail does
         // not touch it, so the status after the repair stays 1.
         texts[99] = 120;
         d.Write("trans32.dat", texts);
         // One kind more than the limit. The value 131 is a kind that applies, so the report names
         // only the extra byte and none of the kinds.
         d.Write("tranh32.dat", Bytes(32768, 131));
       },
       "trans32.dat: 3 bytes past its 32767 records, which the program never "
       "reads\n"
       "trans32.dat: rule 1: length byte 120, more than it can hold (99)\n"
       "tranh32.dat: 1 bytes past its 32767 records, which the program never "
       "reads\n",
       "repaired: trans32.dat: cut 3 bytes past its 32767 records; they are "
       "not kept\n"
       "repaired: tranh32.dat: cut 1 bytes past its 32767 records; they are "
       "not kept\n",
       1,
       {1275, 510, 32767L * 99, 32767}},
  };
  for (const auto& c : cases) {
    // Rebuilt for each case, since all of them share one directory and the case before may have
    // removed, shortened or enlarged its files.
    Reset();
    WriteRules({{"good", 131}, {"bye", 133}});
    WriteMemories({"a", "b"});
    c.damage(dir_);
    KbResult r = Kb({"check"});
    EXPECT_EQ(r.out, c.report) << c.name;
    // A report other than "no problems" means status 1, so the expected status follows from the
    // report and needs no field of its own.
    EXPECT_EQ(r.status, c.report == "no problems\n" ? 0 : 1) << c.name;

    r = Kb({"check", "--repair"});
    EXPECT_EQ(r.status, c.status_after) << c.name << "\n" << r.out << r.err;
    // The repair run may print other lines as well, so only those that begin with "repaired: " are
    // gathered. getline drops the newline, which is put back to match the expected text.
    std::string repaired;
    std::istringstream lines(r.out);
    for (std::string l; std::getline(lines, l);)
      if (l.rfind("repaired: ", 0) == 0) repaired += l + "\n";
    EXPECT_EQ(repaired, c.repaired) << c.name;
    // A missing file and an empty one must not look alike here, because some repairs leave a file
    // that exists with size 0.
    std::vector<long> sizes;
    for (const char* n :
         {"talk32.dat", "brain32.dat", "trans32.dat", "tranh32.dat"})
      sizes.push_back(dir_.Exists(n) ? static_cast<long>(dir_.Read(n).size())
                                     : -1);
    EXPECT_EQ(sizes, c.sizes) << c.name;
    // What is left is what the repair could not mend, and check says so.
    EXPECT_EQ(Kb({"check"}).status, c.status_after) << c.name;
  }
}

// stats exits with 0 although it lists two problems, where check gives 1 for such damage. Room is
// 32767 less the whole records held, so 3 memories leave 32764 and 4 rules 32763.
TEST_F(KbTest, StatsCountsRecordsKindsRoomAndProblems) {
  Reset();
  WriteRules({{"good", 131}, {"fine", 131}, {"bye", 133}, {"odd", 9}});
  WriteMemories({"a", "b", "c"});
  // Ten bytes beyond three whole memories: 3 * 255 + 10 = 775. The tail shows in the size and as a
  // problem, but not in the count of memories.
  Grow(dir_, "brain32.dat", Bytes(10, 'x'));
  KbResult r = Kb({"stats"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "talk32.dat       1275 bytes      5 replies\n"
            "brain32.dat       775 bytes      3 memories, room for 32764 more\n"
            "trans32.dat       396 bytes      4 rule texts, room for 32763 "
            "more\n"
            "tranh32.dat         4 bytes      4 rule kinds, room for 32763 "
            "more\n"
            "rules by kind: pattern: 0, sad: 0, very-sad: 0, happy: 2, "
            "very-happy: 0, quit: 1, kind 9: 1\n"
            "problem: brain32.dat: ends in a partial record of 10 bytes\n"
            "problem: tranh32.dat: rule 3: kind 9 never applies (kinds are "
            "128 to 133)\n");
}

}  // namespace
}  // namespace quorvin
