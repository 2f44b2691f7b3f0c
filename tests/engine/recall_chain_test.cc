#include "engine/recall_chain.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../support/temp_dir.h"
#include "engine/memory_lookup.h"
#include "testing/memory_file.h"

namespace quorvin {
namespace {

class RecallChainTest : public ::testing::Test {
 protected:
  void Brain(const std::vector<std::string>& lines) {
    std::vector<uint8_t> bytes;
    for (const auto& l : lines) {
      auto r = testing::Record(l, 255);
      bytes.insert(bytes.end(), r.begin(), r.end());
    }
    Put(bytes);
  }
  void Put(const std::vector<uint8_t>& bytes) {
    fs_.Put("brain32.dat", bytes);
    OpenDataFiles(fs_, files_);
  }
  // The table's answer, and FINDIT's for the word when the table has none.
  int16_t Find(RecallChain& chain, const std::string& word) {
    const uint8_t* record = nullptr;
    const int16_t got =
        chain.Find(reinterpret_cast<const uint8_t*>(word.data()),
                   static_cast<int>(word.size()), &record);
    if (got >= 0) {
      const auto& bytes = fs_.File("brain32.dat").bytes;
      EXPECT_EQ(0, std::memcmp(record, bytes.data() + size_t(got) * 255, 255))
          << word;
    } else {
      EXPECT_EQ(record, nullptr);
    }
    return got;
  }
  int16_t Plain(const std::string& word) {
    return FINDIT(Str255(word), 0, files_.BRAINFILE);
  }
  MemoryFileSystem fs_;
  FILESOBJECT files_;
};

struct ChainCase {
  std::vector<std::string> brain;
  std::vector<std::string> words;
};

TEST_F(RecallChainTest, AnswersAsFinditDoes) {
  const std::string long_run(150, 'q');
  const ChainCase cases[] = {
      {{"Bob is my friend", "I saw Bob", "Bobby is here"},
       {"Bob", "Bobby", "bob", "is", "s", "friend", "here", "I", "Bo"}},
      // Only the end of an occurrence counts: a tail of a longer word is
      // found, a word followed by anything but a blank is not.
      {{"JimBob is here", "I saw Bob.", "Bob?", "a\x01Bob b"},
       {"Bob", "Bob.", "JimBob", "imBob", "Bob?",
        "\x01"
        "Bob",
        "?"}},
      // A later record with a shorter word of the same tail does not hide
      // the longer one further back.
      {{"Robert", "Bob", "ob"}, {"Robert", "Bob", "ob", "b", "ert", "obert"}},
      // Words of 7 and 10 bytes, and words at the ends of full records.
      {{"seventh 1234567890 x", std::string(247, 'z') + " abcdefg",
        "abcdefg " + std::string(246, 'y')},
       {"seventh", "1234567890", "abcdefg", std::string(99, 'y'),
        std::string(99, 'z'), std::string(98, 'z')}},
      // Runs longer than a word can be, blanks in a row, empty records.
      {{long_run + " end", "", "a  b   c ", "   "},
       {std::string(99, 'q'), "q", "a", "b", "c", "end"}},
      // Runs about 8 and 16 bytes long, whose tails share last bytes but
      // not lengths: only the bytes and the length together tell whether
      // a run was met before.
      {{"Yabcdefgh " + std::string(17, 'k') + " " + std::string(7, 'k'),
        "abcdefgh " + std::string(16, 'k') + " bcdefgh",
        "Xabcdefgh " + std::string(15, 'k') + " " + std::string(8, 'k') +
            " abcdefghijklmnopqrstuvwxy"},
       {"abcdefgh", "Xabcdefgh", "Yabcdefgh", "bcdefgh", "cdefgh", "h",
        std::string(7, 'k'), std::string(8, 'k'), std::string(9, 'k'),
        std::string(15, 'k'), std::string(16, 'k'), std::string(17, 'k'),
        std::string(18, 'k'), "jklmnopqrstuvwxy", "ijklmnopqrstuvwxy",
        "abcdefghijklmnopqrstuvwxy", "bcdefghijklmnopqrstuvwxy"}},
      // Bytes of 128 and more, and the byte NUL.
      {{"\xff\x80 caf\xe9", std::string("x\0y z", 5)},
       {"\xff\x80", "\x80", "caf\xe9", std::string("x\0y", 3),
        std::string("\0y", 2), "z"}},
  };
  for (const ChainCase& c : cases) {
    Brain(c.brain);
    RecallChain chain;
    ASSERT_TRUE(chain.Build(files_.BRAINFILE));
    for (const std::string& w : c.words)
      EXPECT_EQ(Find(chain, w), Plain(w)) << w;
  }
}

TEST_F(RecallChainTest, ManyRecordsOfSharedTails) {
  // Words from a small vocabulary: nearly every tail is met again and
  // again, and only its latest record is kept.
  std::mt19937 rng(7);
  const char* vocabulary[] = {"nice",  "Alice", "ice", "dice", "rice",
                              "price", "a",     "ce",  "e",    "slice"};
  std::vector<std::string> lines;
  for (int r = 0; r < 3000; ++r) {
    std::string l;
    while (l.size() < 60 + rng() % 150) {
      l += vocabulary[rng() % 10];
      l += rng() % 4 == 0 ? "." : " ";
    }
    lines.push_back(l);
  }
  lines[17] = "once Zed";
  Brain(lines);
  RecallChain chain;
  ASSERT_TRUE(chain.Build(files_.BRAINFILE));
  for (const char* w : {"nice", "Alice", "ice", "ce", "e", "a", "slice", "lice",
                        "nice.", "Zed", "ed", "once", "Bob", "price"})
    EXPECT_EQ(Find(chain, w), Plain(w)) << w;
}

TEST_F(RecallChainTest, AWordTheTableHadNoRoomForIsLeftToAPass) {
  // Records of distinct bytes: more tails than the table is let hold, so
  // the oldest records are not in it.
  constexpr int32_t kRecords = 3000;
  std::mt19937 rng(11);
  std::vector<uint8_t> bytes(size_t{kRecords} * 255);
  for (int32_t r = 0; r < kRecords; ++r) {
    uint8_t* rec = &bytes[size_t(r) * 255];
    rec[0] = 254;
    for (int i = 1; i < 255; ++i) {
      const uint8_t b = static_cast<uint8_t>(rng());
      rec[i] = i % 50 == 0 ? ' ' : (b == ' ' ? 'x' : b);
    }
  }
  Put(bytes);
  auto word_at = [&](int32_t r, int from, int to) {
    const uint8_t* rec = &bytes[size_t(r) * 255 + 1];
    return std::string(reinterpret_cast<const char*>(rec) + from,
                       static_cast<size_t>(to - from));
  };
  const std::string oldest = word_at(0, 0, 49);
  {
    // One table at a time: they share their memory.
    RecallChain::LimitTails(kRecords * 100);
    RecallChain chain;
    ASSERT_TRUE(chain.Build(files_.BRAINFILE));
    RecallChain::LimitTails(0);
    EXPECT_EQ(chain.tails(), size_t{kRecords} * 100);
    // In the latest records: found, whole or as a tail. In the first: not
    // known to the table.
    for (const std::string& recent :
         {word_at(kRecords - 1, 50, 99), word_at(kRecords - 1, 60, 99),
          word_at(kRecords - 2, 200, 249)}) {
      EXPECT_EQ(Find(chain, recent), Plain(recent));
      EXPECT_GE(Plain(recent), kRecords - 2);
    }
    EXPECT_EQ(Find(chain, oldest), RecallChain::kUnknown);
    EXPECT_EQ(Plain(oldest), 0);
    EXPECT_EQ(Find(chain, "Bob"), RecallChain::kUnknown);
  }
  // Without the limit the same records fit.
  RecallChain whole;
  ASSERT_TRUE(whole.Build(files_.BRAINFILE));
  EXPECT_EQ(Find(whole, oldest), 0);
  EXPECT_EQ(Find(whole, "Bob"), RecallChain::kNotFound);
}

TEST_F(RecallChainTest, NothingToBuildFrom) {
  // No captured word is longer than 99 bytes: the table keeps no longer
  // tails.
  Brain({std::string(100, 'a')});
  RecallChain built;
  ASSERT_TRUE(built.Build(files_.BRAINFILE));
  EXPECT_EQ(Find(built, std::string(99, 'a')), 0);
  EXPECT_EQ(Find(built, std::string(100, 'a')), RecallChain::kUnknown);
  RecallChain unbuilt;
  const uint8_t* record = nullptr;
  EXPECT_EQ(unbuilt.Find(reinterpret_cast<const uint8_t*>("Bob"), 3, &record),
            RecallChain::kUnknown);
  Brain({});
  RecallChain empty;
  ASSERT_TRUE(empty.Build(files_.BRAINFILE));
  EXPECT_EQ(Find(empty, "Bob"), RecallChain::kNotFound);
  DataFile missing;
  RecallChain none;
  EXPECT_FALSE(none.Build(missing));
  EXPECT_FALSE(none.built());
}

}  // namespace
}  // namespace quorvin
