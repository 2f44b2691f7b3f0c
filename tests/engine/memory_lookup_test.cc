/*
 * Tests the search of brain32.dat for the latest record in which a word is followed by a blank or
 * the end of the text. FINDIT looks for one word, RecallMemo for the words of a line together, and
 * both must give the same record number, or -1. The fixture builds the file in memory; expected
 * answers are written out, or come from PlainFindit or from FINDIT itself. The memory file's
 * counters show how much was read and whether the shared lock was held. A memo is used in a fixed
 * order: NewLine, Want for each word, Search, then answer and record.
 */
#include "engine/memory_lookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../support/temp_dir.h"
#include "base/stop.h"
#include "engine/word_search.h"
#include "testing/memory_file.h"

namespace quorvin {
namespace {

// Holds the file system and the data files opened on it. A test may call Brain repeatedly; each
// call replaces the file and opens the data files again.
class FinditTest : public ::testing::Test {
 protected:
  // Lays the lines end to end as 255-byte records, so line n starts at byte n * 255 and its index
  // is the record number the searches return. No lines give an empty file.
  void Brain(const std::vector<std::string>& lines) {
    std::vector<uint8_t> bytes;
    for (const auto& l : lines) {
      auto r = testing::Record(l, 255);
      bytes.insert(bytes.end(), r.begin(), r.end());
    }
    fs_.Put("brain32.dat", bytes);
    OpenDataFiles(fs_, files_);
  }
  int16_t Find(const std::string& word, int16_t first = 0) {
    return FINDIT(Str255(word), first, files_.BRAINFILE);
  }
  // The words as one line's, looked for in one Search of memo; each one's
  // answer, and the found record's text checked against the file.
  std::vector<int16_t> Search(RecallMemo& memo,
                              const std::vector<std::string>& words) {
    // NewLine begins a new set of wanted words; Want returns the entry by which the word's answer
    // is read once Search has run.
    memo.NewLine();
    std::vector<int> entries;
    for (const std::string& w : words) entries.push_back(memo.Want(Str255(w)));
    EXPECT_TRUE(memo.Search(files_.BRAINFILE));
    std::vector<int16_t> answers;
    const std::vector<uint8_t>& bytes = fs_.File("brain32.dat").bytes;
    for (int k : entries) {
      answers.push_back(memo.answer(k));
      // A word that was not found has no record to compare.
      if (memo.answer(k) < 0) continue;
      const uint8_t* rec = &bytes[size_t(memo.answer(k)) * 255];
      EXPECT_TRUE(std::equal(rec, rec + 255, memo.record(k)));
    }
    return answers;
  }
  // A fresh memo holds no earlier answers, so the file itself is searched.
  std::vector<int16_t> Search(const std::vector<std::string>& words) {
    RecallMemo memo;
    return Search(memo, words);
  }
  MemoryFileSystem fs_;
  FILESOBJECT files_;
};

// Record 2 holds Bob only inside Bobby, where b follows, so record 1 wins over record 0.
TEST_F(FinditTest, TheLastRecordWithTheWordBeforeABlankOrTheEndWins) {
  Brain({"Bob is my friend", "I saw Bob", "Bobby is here"});
  EXPECT_EQ(Find("Bob"), 1);
  EXPECT_EQ(Search({"Bob"}), std::vector<int16_t>{1});
}

// The file holds this one record, so found is 0 or -1.
struct OneRecordCase {
  const char* record;
  const char* word;
  int16_t found;
};

TEST_F(FinditTest, WhatCountsAsAnOccurrence) {
  // An occurrence that fails must not end the search of its record: in "Bob, Bob and Bob x" a
  // comma follows the first Bob, and the second one counts.
  const OneRecordCase cases[] = {
      {"I saw Bob.", "Bob", -1},     // a full stop follows
      {"JimBob is here", "Bob", 0},  // the byte before is not looked at
      {"I saw Bob", "bob", -1},      // case counts
      {"Bob", "Bob", 0},
      {"Bo", "Bob", -1},
      {"Bob, Bob and Bob x", "Bob", 0},
      {"", "Bob", -1},
      // Words around the 8 bytes compared at once.
      {"we met Gabriel", "Gabriel", 0},
      {"we met Gabriel there", "Gabriel", 0},
      {"we met Gabriela", "Gabriel", -1},
      {"we met Gabriel there", "abriel", 0},
      {"we met Maximilian", "Maximilian", 0},
      {"we met Maximilian there", "Maximilian", 0},
      {"we met Maximilien", "Maximilian", -1},  // byte 9 differs
      {"we met Maximiliaa", "Maximilian", -1},  // byte 10 differs
      {"we met Maximiliann", "Maximilian", -1},
  };
  for (const auto& c : cases) {
    Brain({c.record});
    EXPECT_EQ(Find(c.word), c.found) << c.record << " / " << c.word;
    EXPECT_EQ(Search({c.word}), std::vector<int16_t>{c.found})
        << c.record << " / " << c.word;
    // Beside another word, so that the word set's search looks for it.
    EXPECT_EQ(Search({c.word, "zzz"}), (std::vector<int16_t>{c.found, -1}))
        << c.record << " / " << c.word;
  }
}

// Starting at 1 skips the only Bob, in record 0; 5 lies past the end of a two-record file and
// finds nothing.
TEST_F(FinditTest, StartsAtTheFirstRecordGiven) {
  Brain({"Bob", "nothing"});
  EXPECT_EQ(Find("Bob", 1), -1);
  EXPECT_EQ(Find("Bob", 5), -1);
}

TEST_F(FinditTest, AnEmptyOrMissingBrainFindsNothing) {
  Brain({});
  EXPECT_EQ(Find("Bob"), -1);
  EXPECT_EQ(Search({"Bob", "Sam"}), (std::vector<int16_t>{-1, -1}));
  FILESOBJECT none;
  MemoryFileSystem empty;
  OpenDataFiles(empty, none);
  EXPECT_EQ(FINDIT(Str255("Bob"), 0, none.BRAINFILE), -1);
  RecallMemo memo;
  memo.NewLine();
  const int k = memo.Want(Str255("Bob"));
  // Having nothing to read is still a completed search, so Search returns true and the answer is
  // -1.
  EXPECT_TRUE(memo.Search(none.BRAINFILE));
  EXPECT_EQ(memo.answer(k), -1);
}

TEST_F(FinditTest, SearchesAcrossChunksAndIgnoresAPartialTail) {
  std::vector<std::string> lines(1000, "nothing to see here");
  lines[3] = "Bob was here";
  lines[600] = "here was Bob";
  Brain(lines);
  EXPECT_EQ(Find("Bob"), 600);
  // Adds 100 of a record's 255 bytes straight to the stored file. The Bob in them would be record
  // 1000, but only whole records count.
  auto& bytes = fs_.File("brain32.dat").bytes;
  auto tail = testing::Record("Bob", 255);
  bytes.insert(bytes.end(), tail.begin(), tail.begin() + 100);
  EXPECT_EQ(Find("Bob"), 600);
  // "see" stands before a blank in the filler lines, so its answer is the last whole record, 999.
  EXPECT_EQ(Search({"Bob", "see"}), (std::vector<int16_t>{600, 999}));
  // The whole file is read, once, and not record by record.
  int reads = fs_.File("brain32.dat").reads;
  Find("Bob");
  EXPECT_LE(fs_.File("brain32.dat").reads - reads, 5);
}

// The plainest reading of FINDIT: every record from first to the last whole
// one, in order, each searched position by position; the last hit wins.
int16_t PlainFindit(const std::vector<uint8_t>& bytes, const std::string& word,
                    int first) {
  int16_t result = -1;
  // The division drops a partial record at the end, and the cap keeps record numbers within
  // int16_t.
  const size_t whole = std::min<size_t>(bytes.size() / 255, 32767);
  for (size_t n = static_cast<size_t>(first); n < whole; ++n) {
    const uint8_t* rec = &bytes[n * 255];
    // Byte 0 is the text's length, held to the 254 bytes that follow it in the record.
    const std::string text(rec + 1, rec + 1 + std::min<int>(rec[0], 254));
    for (size_t i = 0; i + word.size() <= text.size(); ++i) {
      if (text.compare(i, word.size(), word) == 0 &&
          (i + word.size() == text.size() || text[i + word.size()] == ' ')) {
        // Later records overwrite this, so the last hit wins; one hit settles a record, hence the
        // break.
        result = static_cast<int16_t>(n);
        break;
      }
    }
  }
  return result;
}

// The expected answer is not listed; PlainFindit works it out from the finished file.
struct SearchCase {
  const char* what;
  int records;
  std::vector<int> holding;  // records that hold the word before a blank
  int first;
  bool partial_tail = false;  // a partial record holding the word follows
};

// Chunks are read from the end backwards: the last 257 records, then 1028
// at a time, so with 2000 records they start at 1743, 715 and 0.
const SearchCase kSearchCases[] = {
    {"only the first record", 1000, {0}, 0},
    {"only the last record", 1000, {999}, 0},
    {"the first and the last", 1000, {0, 999}, 0},
    {"either side of the last chunk's start", 2000, {1742, 1743}, 0},
    {"the first record of a long chunk", 2000, {715}, 0},
    {"the last record of a long chunk", 2000, {714}, 0},
    {"the first record of the first chunk", 2000, {0}, 0},
    {"across the first chunk of a forward read", 600, {256, 257}, 0},
    {"several records far apart", 1000, {3, 300, 700}, 0},
    {"nowhere", 1000, {}, 0},
    {"nowhere but a partial tail", 1000, {}, 0, true},
    {"a partial tail after a hit", 1000, {998}, 0, true},
    {"only before the first record given", 1000, {10}, 11},
    {"at the first record given", 1000, {11}, 11},
    {"the first record given inside the first chunk read", 1000, {800}, 799},
    {"a first record past the end", 1000, {999}, 1000},
    {"across a forward chunk's end", 2100, {1027, 1028}, 0},
    {"one record", 1, {0}, 0},
    {"exactly one chunk", 257, {0}, 0},
    {"one record more than a chunk", 258, {0, 1}, 0},
    {"exactly a short and a long chunk", 1285, {0}, 0},
    {"one record more than a short and a long chunk", 1286, {0, 1}, 0},
};

TEST_F(FinditTest, AgreesWithAPlainForwardSearch) {
  for (const SearchCase& c : kSearchCases) {
    std::vector<std::string> lines(static_cast<size_t>(c.records));
    // Every filler line is a near miss for Bob, followed once by b and once by a full stop, while
    // its Bobby is a true hit for the two-word search below.
    for (size_t n = 0; n < lines.size(); ++n)
      lines[n] = "line " + std::to_string(n) + " Bobby Bob.";
    // These lines replace the filler, so they hold Bob before a blank and no Bobby.
    for (int n : c.holding)
      lines[static_cast<size_t>(n)] = "it was Bob " + std::to_string(n);
    Brain(lines);
    auto& bytes = fs_.File("brain32.dat").bytes;
    if (c.partial_tail) {
      // 200 bytes take in the length and the word, so only the missing end of the record rules it
      // out.
      auto tail = testing::Record("Bob", 255);
      bytes.insert(bytes.end(), tail.begin(), tail.begin() + 200);
    }
    const int16_t plain = PlainFindit(bytes, "Bob", c.first);
    EXPECT_EQ(Find("Bob", static_cast<int16_t>(c.first)), plain) << c.what;
    // The memo's Search takes no first record, so it can be compared only where the search starts
    // at 0.
    if (c.first == 0) {
      EXPECT_EQ(Search({"Bob"}), std::vector<int16_t>{plain}) << c.what;
      EXPECT_EQ(Search({"Bob", "Bobby"}),
                (std::vector<int16_t>{plain, PlainFindit(bytes, "Bobby", 0)}))
          << c.what;
    }
  }
}

TEST_F(FinditTest, ASearchStopsAtTheLatestRecordThatHoldsTheWord) {
  // The last 257 of 5000 records start at 4743, so record 4990 lies in the first chunk read and
  // nothing before it is needed.
  std::vector<std::string> lines(5000, "nothing to see here");
  lines[4990] = "Bob was here";
  Brain(lines);
  EXPECT_EQ(Search({"Bob"}), std::vector<int16_t>{4990});
  // The last 257 records are read, not the 5000.
  EXPECT_EQ(fs_.File("brain32.dat").bytes_read, 257u * 255);
}

// Several words of one line in one pass, with every word filter the machine
// runs: each word's answer is FINDIT's.
struct WordsCase {
  const char* what;
  std::vector<std::pair<int, std::string>> at;  // record, text
  std::vector<std::string> words;
};

TEST_F(FinditTest, EveryWordOfALineGetsFinditsAnswer) {
  const WordsCase cases[] = {
      // The latest record holds two of the words; one of them is in an
      // older record too, which must not be its answer.
      {"two words in the latest record",
       {{1500, "Bo and Al met"}, {1400, "Al alone"}, {20, "Cy"}},
       {"Al", "Bo", "Cy", "Di"}},
      {"three words in one record, in another order than wanted",
       {{900, "Cy Bo Al"}, {800, "Al Bo Cy"}},
       {"Al", "Bo", "Cy"}},
      {"words of 7 bytes",
       {{1200, "we met Gabriel"}, {100, "and Anthony too"}},
       {"Gabriel", "Anthony", "Vincent"}},
      {"words of 10 bytes, one differing at byte 9 or 10",
       {{1100, "Maximilien Maximiliaa Maximilian."},
        {1000, "Maximilian Fredericka"},
        {10, "Fredericka"}},
       {"Maximilian", "Fredericka", "Maximilien"}},
      {"near misses: words ending as every run of the record",
       {{1300, "water water Awater water"}, {2, "Bwater"}},
       {"Awater", "Bwater", "Cwater", "water"}},
      {"words sharing eight last bytes",
       {{1300, "seawater Aseawater seawater"}, {5, "xBseawater"}},
       {"Aseawater", "Bseawater", "Cseawater"}},
  };
  for (const WordsCase& c : cases) {
    SCOPED_TRACE(c.what);
    // With 1600 records the backward chunks start at 1343, 315 and 0, so the cases spread their
    // words over different chunks.
    std::vector<std::string> lines(1600);
    // The filler holds near misses for the longer words, such as Maximiliann for Maximilian, but a
    // real "water", whose answer is therefore record 1599.
    for (size_t n = 0; n < lines.size(); ++n)
      lines[n] = "water seawater Maximiliann " + std::to_string(n);
    for (const auto& [n, text] : c.at) lines[static_cast<size_t>(n)] = text;
    Brain(lines);
    // FINDIT's answers are the yardstick here, taken once, before the filters are switched.
    std::vector<int16_t> want;
    for (const std::string& w : c.words) want.push_back(Find(w));
    for (WordSetFinder::Filter filter : WordSetFinder::kAllFilters) {
      // A filter this machine can't run is passed over.
      if (!WordSetFinder::Runs(filter)) continue;
      SCOPED_TRACE(WordSetFinder::Name(filter));
      // Set before Search builds its new memo, so no answer found under the previous filter can be
      // reused.
      WordSetFinder::SetDefault(filter);
      EXPECT_EQ(Search(c.words), want);
    }
    // The default outlasts this test, so it is not left at the last filter tried.
    WordSetFinder::SetDefault(WordSetFinder::Best());
  }
}

TEST_F(FinditTest, AWordOfAnEarlierLineIsNotSearchedAgainUnlessTheFileChanged) {
  Brain({"Bob is here", "Sam is here", "nothing"});
  RecallMemo memo;
  MemoryFileState& brain = fs_.File("brain32.dat");
  EXPECT_EQ(Search(memo, {"Bob", "Sam"}), (std::vector<int16_t>{0, 1}));
  // The count after the first search; the next two ask only for words already answered and must
  // leave it unchanged.
  const int reads = brain.reads;
  EXPECT_EQ(Search(memo, {"Sam"}), std::vector<int16_t>{1});
  EXPECT_EQ(Search(memo, {"Bob", "Sam"}), (std::vector<int16_t>{0, 1}));
  EXPECT_EQ(brain.reads, reads);
  EXPECT_EQ(Search(memo, {"Sa"}), std::vector<int16_t>{-1});  // not a prefix
  EXPECT_GT(brain.reads, reads);

  // Another writer appends: a kept word is searched again with a new one.
  auto more = testing::Record("I saw Sam", 255);
  // The file is put back without OpenDataFiles, so the search has to notice the change through the
  // file it already has open.
  auto bytes = brain.bytes;
  bytes.insert(bytes.end(), more.begin(), more.end());
  fs_.Put("brain32.dat", bytes);
  EXPECT_EQ(Search(memo, {"Sam", "nothing"}), (std::vector<int16_t>{3, 2}));

  // A file rewritten to the same size is a changed file too.
  auto replaced = fs_.File("brain32.dat").bytes;
  replaced[3 * 255 + 7] = 'X';  // "I saw Xam"
  fs_.Put("brain32.dat", replaced);
  EXPECT_EQ(Search(memo, {"Sam", "saw"}), (std::vector<int16_t>{1, 3}));
}

TEST_F(FinditTest, TheMemoOutlivesMoreWordsThanItHolds) {
  std::vector<std::string> lines;
  // Line n is just the word with that number, so its answer is n; word1 does not match word10,
  // because a 0 follows.
  for (int n = 0; n < 2 * RecallMemo::kWords; ++n)
    lines.push_back("word" + std::to_string(n));
  Brain(lines);
  RecallMemo memo;
  // The second round asks again for words the memo had no room to keep all of, so dropped ones
  // must be found anew.
  for (int round = 0; round < 2; ++round) {
    for (int n = 0; n < 2 * RecallMemo::kWords; n += 2) {
      const std::vector<int16_t> want = {static_cast<int16_t>(n),
                                         static_cast<int16_t>(n + 1)};
      EXPECT_EQ(Search(memo, {"word" + std::to_string(n),
                              "word" + std::to_string(n + 1)}),
                want);
    }
  }
}

TEST_F(FinditTest, APassHoldsTheSharedLockAndGivesUpOnAStop) {
  // No record holds a wanted word, so without the stop the pass would go on through the whole
  // file.
  std::vector<std::string> lines(5000, "nothing to see here");
  Brain(lines);
  MemoryFileState& brain = fs_.File("brain32.dat");
  // Runs during the reads: it checks that one shared lock is held and asks for a stop at the
  // second read, which must keep a third from starting.
  brain.on_read = [&](int read) {
    EXPECT_EQ(brain.shared_holders, 1);
    if (read == 2) RequestStop(15);
  };
  EXPECT_EQ(Find("Bob"), -1);
  // The request stays set until cleared and would cut short the next search as well.
  ClearStop();
  // Two of the five chunks were read.
  EXPECT_EQ(brain.reads, 2);
  EXPECT_EQ(brain.shared_holders, 0);

  // Starts the count again, so that the memo's pass is measured by itself.
  brain.reads = 0;
  RecallMemo memo;
  memo.NewLine();
  memo.Want(Str255("Bob"));
  memo.Want(Str255("Sam"));
  // False tells the caller that the pass was cut short. The fixture's Search expects true, so the
  // memo is driven directly here.
  EXPECT_FALSE(memo.Search(files_.BRAINFILE));
  ClearStop();
  EXPECT_EQ(brain.reads, 2);
  EXPECT_EQ(brain.shared_holders, 0);
}

}  // namespace
}  // namespace quorvin
