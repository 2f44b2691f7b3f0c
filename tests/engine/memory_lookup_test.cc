#include "engine/memory_lookup.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "../support/temp_dir.h"
#include "testing/memory_file.h"

namespace quorvin {
namespace {

class FinditTest : public ::testing::Test {
 protected:
  void Brain(const std::vector<std::string>& lines) {
    std::vector<uint8_t> bytes;
    for (const auto& l : lines) {
      auto r = testing::Record(l, 255);
      bytes.insert(bytes.end(), r.begin(), r.end());
    }
    fs_.Put("brain32.dat", bytes);
    OpenDataFiles(fs_, files_);
  }
  int16_t Find(const char* word, int16_t first = 0) {
    return FINDIT(Str255(word), first, files_.BRAINFILE);
  }
  MemoryFileSystem fs_;
  FILESOBJECT files_;
};

TEST_F(FinditTest, TheLastRecordWithTheWordBeforeABlankOrTheEndWins) {
  Brain({"Bob is my friend", "I saw Bob", "Bobby is here"});
  EXPECT_EQ(Find("Bob"), 1);
}

struct OneRecordCase {
  const char* record;
  const char* word;
  int16_t found;
};

TEST_F(FinditTest, WhatCountsAsAnOccurrence) {
  const OneRecordCase cases[] = {
      {"I saw Bob.", "Bob", -1},     // a full stop follows
      {"JimBob is here", "Bob", 0},  // the byte before is not looked at
      {"I saw Bob", "bob", -1},      // case counts
      {"Bob", "Bob", 0},
      {"Bo", "Bob", -1},
      {"Bob, Bob and Bob x", "Bob", 0},
      {"", "Bob", -1},
  };
  for (const auto& c : cases) {
    Brain({c.record});
    EXPECT_EQ(Find(c.word), c.found) << c.record << " / " << c.word;
  }
}

TEST_F(FinditTest, StartsAtTheFirstRecordGiven) {
  Brain({"Bob", "nothing"});
  EXPECT_EQ(Find("Bob", 1), -1);
  EXPECT_EQ(Find("Bob", 5), -1);
}

TEST_F(FinditTest, AnEmptyOrMissingBrainFindsNothing) {
  Brain({});
  EXPECT_EQ(Find("Bob"), -1);
  FILESOBJECT none;
  MemoryFileSystem empty;
  OpenDataFiles(empty, none);
  EXPECT_EQ(FINDIT(Str255("Bob"), 0, none.BRAINFILE), -1);
}

TEST_F(FinditTest, SearchesAcrossChunksAndIgnoresAPartialTail) {
  std::vector<std::string> lines(1000, "nothing to see here");
  lines[3] = "Bob was here";
  lines[600] = "here was Bob";
  Brain(lines);
  EXPECT_EQ(Find("Bob"), 600);
  auto& bytes = fs_.File("brain32.dat").bytes;
  auto tail = testing::Record("Bob", 255);
  bytes.insert(bytes.end(), tail.begin(), tail.begin() + 100);
  EXPECT_EQ(Find("Bob"), 600);
  // The whole file is read, once, and not record by record.
  int reads = fs_.File("brain32.dat").reads;
  Find("Bob");
  EXPECT_LE(fs_.File("brain32.dat").reads - reads, 5);
}

TEST(WordFinderTest, AgreesWithAPlainSearch) {
  std::mt19937 rng(11);
  alignas(16) uint8_t text[255 + WordFinder::kReadAhead];
  for (int trial = 0; trial < 20000; ++trial) {
    int n = static_cast<int>(rng() % 120);
    for (auto& b : text) b = "ab "[rng() % 3];
    uint8_t word[4];
    int m = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < m; ++i) word[i] = "ab"[rng() % 2];
    bool slow = false;
    for (int i = 0; i + m <= n && !slow; ++i) {
      slow = std::equal(word, word + m, text + i) &&
             (i + m == n || text[i + m] == ' ');
    }
    Str255 w;
    w.Append(word, m);
    ASSERT_EQ(WordFinder(w).In(text, n), slow)
        << std::string(text, text + n) << " / " << std::string(word, word + m);
  }
}

}  // namespace
}  // namespace quorvin
