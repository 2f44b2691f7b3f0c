/*
 * Tests the engine's two word searches by comparing them with slow searches written out here. A
 * word counts as found where its last byte is followed by a blank or by the end of the text; what
 * stands before it does not matter, so Bob is found in JimBob. WordFinder looks for one word.
 * WordSetFinder looks for many at once, through several filters that must agree on the ids they
 * give and on their order. PlainWordsIn supplies the expected ids, AllFilters runs the filters
 * over one text, and the last tests cover LastIn over an array of records and the window that
 * reads must stay in.
 */
#include "engine/word_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "../support/temp_dir.h"
#include "engine/word_filters.h"
#include "testing/memory_file.h"

namespace quorvin {
namespace {

// The texts use three byte values and the words two of those, so matches and near misses are both
// common among words of 1 to 4 bytes. The seed is fixed, so a failing trial comes back on the next
// run.
TEST(WordFinderTest, AgreesWithAPlainSearch) {
  std::mt19937 rng(11);
  alignas(16) uint8_t text[255 + WordFinder::kReadAhead];
  for (int trial = 0; trial < 20000; ++trial) {
    // Lengths run from 0 to 119, so some texts are shorter than the word. The loop below then
    // never runs and the expected answer is false.
    int n = static_cast<int>(rng() % 120);
    // The whole buffer is filled, not just the first n bytes, so what follows the text looks like
    // more text. A finder that accepted a word ending past n would disagree with the loop below.
    for (auto& b : text) b = "ab "[rng() % 3];
    uint8_t word[4];
    int m = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < m; ++i) word[i] = "ab"[rng() % 2];
    bool slow = false;
    // With the word ab and the text "abab b", place 0 fails because an a follows, and place 2
    // succeeds because a blank does. The bound i + m <= n keeps the word wholly inside the text.
    for (int i = 0; i + m <= n && !slow; ++i) {
      // The test for the text's end comes before the look at text[i + m]. At the end that byte is
      // random filler, and the word counts whatever it is.
      slow = std::equal(word, word + m, text + i) &&
             (i + m == n || text[i + m] == ' ');
    }
    Str255 w;
    w.Append(word, m);
    ASSERT_EQ(WordFinder(w).In(text, n), slow)
        << std::string(text, text + n) << " / " << std::string(word, word + m);
  }
}

// Which words text holds followed by a blank or by its end, by definition.
std::vector<int> PlainWordsIn(const std::string& text,
                              const std::vector<std::string>& words,
                              const std::vector<int>& ids) {
  // The caller passes words and ids as parallel vectors, ids[w] belonging to words[w]. The words
  // may hold blanks themselves; only the byte after the whole word decides.
  std::vector<int> out;
  for (size_t w = 0; w < words.size(); ++w) {
    const std::string& word = words[w];
    // The sizes are unsigned, so the bound is written as a sum. A difference, text.size() -
    // word.size(), would wrap to a huge number for a word longer than the text.
    for (size_t i = 0; i + word.size() <= text.size(); ++i) {
      if (text.compare(i, word.size(), word) == 0 &&
          (i + word.size() == text.size() || text[i + word.size()] == ' ')) {
        // One hit is enough: a word that ends several runs, as in "Bob Bob", gives its id once,
        // which is also what the filters must do.
        out.push_back(ids[w]);
        break;
      }
    }
  }
  // Ids are gathered in the order of the words, which need not be the order of the ids, since some
  // tests hand them out at random. Callers compare the result with sorted lists.
  std::sort(out.begin(), out.end());
  return out;
}

// text in a buffer of exactly what In() may read, so that the sanitizer
// catches a read past it; the bytes around the text are `around`.
std::vector<uint8_t> Placed(const std::string& text, uint8_t around) {
  // The buffer starts out as `around` throughout and the text is copied over its middle, so the
  // text begins at kReadBefore, not at 0. Callers must add that offset before they pass the
  // pointer on.
  std::vector<uint8_t> buf(
      WordSetFinder::kReadBefore + text.size() + WordSetFinder::kReadAhead,
      around);
  std::copy(text.begin(), text.end(), buf.begin() + WordSetFinder::kReadBefore);
  return buf;
}

// The plain filter's two ways, each taken whatever the words' lengths:
// the skip over the text, and every run end looked at.
constexpr WordSetFinder::PlainWay kPlainWays[] = {
    WordSetFinder::PlainWay::kSkip, WordSetFinder::PlainWay::kEveryEnd};

// The ids every filter the machine runs gives for text, the plain one
// both ways; the caller checks they are the same sequence for all.
std::vector<std::vector<int>> AllFilters(const WordSetFinder& finder,
                                         const std::string& text) {
  std::vector<std::vector<int>> out;
  // The surroundings must not change the result. With b around it, "bob and ob" reads as bbob from
  // one byte early, which must not match the word bbob. With a blank around it the text's end
  // looks like any other run end; with the other two it does not, so the end has to be taken from
  // the length.
  for (uint8_t around : {uint8_t{' '}, uint8_t{'b'}, uint8_t{0x80}}) {
    std::vector<uint8_t> buf = Placed(text, around);
    for (WordSetFinder::Filter filter : WordSetFinder::kAllFilters) {
      if (!WordSetFinder::Runs(filter)) continue;
      for (WordSetFinder::PlainWay plain_way : kPlainWays) {
        // Each run works on its own copy, so the caller's finder keeps its setting and nothing one
        // run changes in the copy reaches the next.
        WordSetFinder way = finder;
        way.UsePlainWay(plain_way);
        uint8_t ids[WordSetFinder::kWords];
        const int n = way.In(filter, buf.data() + WordSetFinder::kReadBefore,
                             static_cast<int>(text.size()), ids);
        // In() returns how many ids it wrote, and only those are kept. The order it wrote them in
        // is kept too, because callers compare the sequences.
        out.emplace_back(ids, ids + n);
        // The plain way matters to the plain filter alone, so the other filters run once for each
        // surrounding instead of twice.
        if (filter != WordSetFinder::Filter::kPlain) break;
      }
    }
  }
  return out;
}

// Whether every filter finds the same ids in text, in one order, and they
// are expect's.
::testing::AssertionResult EveryFilterFinds(const WordSetFinder& finder,
                                            const std::string& text,
                                            const std::vector<int>& expect) {
  // Expects `expect` in ascending order, as PlainWordsIn returns it. The result carries a message,
  // so the random tests can add their trial number to it.
  const std::vector<std::vector<int>> got = AllFilters(finder, text);
  // Without this an empty list would skip the loop below and count as a success with nothing
  // tested.
  if (got.empty()) return ::testing::AssertionFailure() << "no filter ran";
  for (const std::vector<int>& one : got) {
    // Compared before sorting, so the order counts: a filter giving 2, 0 where the first gave 0, 2
    // fails here although the set of ids is the same. Only the comparison with the plain search
    // ignores order.
    if (one != got[0])
      return ::testing::AssertionFailure() << "the filters disagree";
    std::vector<int> sorted = one;
    std::sort(sorted.begin(), sorted.end());
    if (sorted != expect)
      return ::testing::AssertionFailure() << "not the plain comparison's";
  }
  return ::testing::AssertionSuccess();
}

// One row of the table below. For the text "Bob is here" and the words Bob and here, found is 0,
// 1, the places of the words in the list.
struct WordSetCase {
  const char* what;
  std::string text;
  std::vector<std::string> words;  // id k for words[k]
  std::vector<int> found;          // ids, ascending
};

// The expected ids are written by hand, and the plain search is held to them before the filters
// are. A mistake in a row therefore shows up as the plain search's failure and is not blamed on a
// filter.
TEST(WordSetFinderTest, EveryFilterFindsTheWordsThatEndARun) {
  // Sixty bytes put the next word at a 64-byte edge. Adding " Bob" makes exactly 64 bytes, while
  // adding "xx Bob" puts Bob at places 63 to 65, across the edge.
  const std::string x60(60, 'x');
  // Many rows hold a word that must not be found. In "ad cb" with the words ab and cd, each run
  // takes its first byte from one word and its last from the other, so a filter that checked the
  // places apart and never compared the whole word would report both. In the rows on lengths the
  // sum matters: 26 bytes, a blank and Grace make 32. Keep such sums when changing a row, or it no
  // longer reaches its edge.
  const std::vector<WordSetCase> cases = {
      {"at the start", "Bob is here", {"Bob", "here"}, {0, 1}},
      {"at the end", "here is Bob", {"Bob"}, {0}},
      {"the tail of a longer word", "JimBob is here", {"Bob"}, {0}},
      {"a word's start is no match", "Bobby is here", {"Bob"}, {}},
      {"one-byte words", "a b c", {"b", "c", "x", "a"}, {0, 1, 3}},
      {"a one-byte text", "a", {"a", "b"}, {0}},
      {"a one-byte word after bytes of every nibble",
       "xa \x8f"
       "b o\xf7"
       "c Hd",
       {"a", "b", "c", "d"},
       {0, 1, 2, 3}},
      {"a word longer than what comes before its end", "ob", {"Bob"}, {}},
      {"bytes of 128 and more",
       "\x80\xff \xfe\x80",
       {"\xff", "\xfe\x80", "\x80\xff", "\x7f", "\x80"},
       {0, 1, 2, 4}},
      {"NUL bytes",
       std::string("a\0b c\0", 6),
       {std::string("\0b", 2), std::string("c\0", 2), std::string("\0", 1),
        std::string("a\0", 2)},
       {0, 1, 2}},
      {"words ending in the same bytes",
       "Alice and Grace",
       {"Alice", "Grace", "ce", "Bruce", "e"},
       {0, 1, 2, 4}},
      {"ending bytes of two words of one group crossed",
       "ad cb",
       {"ab", "w1", "w2", "w3", "w4", "w5", "w6", "w7", "cd"},
       {}},
      {"more words than groups",
       "w3 w8 w11 zz",
       {"w0", "w1", "w2", "w3", "w4", "w5", "w6", "w7", "w8", "w9", "w10",
        "w11"},
       {3, 8, 11}},
      {"words of two to five bytes at the very start",
       "Al",
       {"Al", "Bob", "Dave", "Alice"},
       {0}},
      {"a word of four bytes, then of five, at the start",
       "Dave Alice",
       {"Dave", "Alice"},
       {0, 1}},
      {"the same last three bytes, another fourth",
       "nice lice slice",
       {"Alice"},
       {}},
      {"the same last three bytes, then the word",
       "nice lice Alice",
       {"Alice"},
       {0}},
      {"a word the bytes before the text would complete",
       "bob and ob",
       {"bbob", "bob", "dob"},
       {1}},
      {"bytes that differ only in their top bit",
       "Álice Aléã",
       {"Alice", "Alic", "Álicå", "Aléã"},
       {3}},
      {"a word held twice is given once", "Bob Bob", {"Bob"}, {0}},
      {"words of 7 bytes",
       "Gabriel Anthony xVincent",
       {"Gabriel", "Anthony", "Vincent", "Vincenz"},
       {0, 1, 2}},
      {"words of 10 bytes, bytes 9 and 10 differing",
       "Maximilian Fredericka Maximilien",
       {"Maximilian", "Fredericka", "Maximiliaa", "Frederickx"},
       {0, 1}},
      {"near misses: every end shares the words' last five bytes",
       "water water water water",
       {"Awater", "Bwater", "Cwater", "Dwater", "Ewater", "Fwater", "Gwater",
        "Hwater", "Iwater", "water"},
       {9}},
      {"the eighth last byte differs",
       "xseawater yseawater Aseawater",
       {"Aseawater", "Bseawater", "seawater"},
       {0, 2}},
      {"the sixth to eighth last bytes at the text's start",
       "awater bseawater",
       {"awater", "Xawater", "bseawater", "Xbseawater"},
       {0, 2}},
      {"words of 8, 9, 16 and 17 bytes sharing their last eight",
       "xseawater Aseawater 12345678seawater seawater x2345678seawater",
       {"seawater", "Aseawater", "12345678seawater", "012345678seawater",
        "Bseawater"},
       {0, 1, 2}},
      {"many words sharing twelve last bytes, the thirteenth differing",
       "Xdeepseawater Ydeepseawater Cdeepseawater",
       {"Adeepseawater", "Bdeepseawater", "Cdeepseawater", "Ddeepseawater",
        "Edeepseawater", "Fdeepseawater", "Gdeepseawater", "Hdeepseawater",
        "Ideepseawater", "Jdeepseawater"},
       {2}},
      {"words sharing sixteen last bytes with every run",
       "x0123456789abcdef y0123456789abcdef A0123456789abcdef",
       {"A0123456789abcdef", "B0123456789abcdef", "0123456789abcdef"},
       {0, 2}},
      {"a word's first byte fifteen places before an end at the start",
       "0123456789abcdef 123456789abcdef",
       {"0123456789abcdef", "X123456789abcdef", "123456789abcdef"},
       {0, 2}},
      {"the sixteenth last byte one place before the text",
       "123456789abcdef",
       {"0123456789abcdef", "x123456789abcdef"},
       {}},
      {"words longer than sixteen bytes told apart only by their heads",
       "Xxxxxxxxxxxxxxxxxxtail Axxxxxxxxxxxxxxxxxtail",
       {"Axxxxxxxxxxxxxxxxxtail", "Bxxxxxxxxxxxxxxxxxtail"},
       {0}},

      // Where the plain filter's skip could go wrong: its window moves by
      // the shortest word and its blank, cut to 17 bytes.
      {"the skip: a word at the text's end",
       "water water Awater",
       {"Awater", "Bwater"},
       {0}},
      {"the skip: a word at the text's start",
       "Bwater water water",
       {"Awater", "Bwater"},
       {1}},
      {"the skip: the first window ends on the shortest word's blank",
       "Bob Alice",
       {"Alice", "Bob", "Carol"},
       {0, 1}},
      {"the skip: a text as long as the shortest word",
       "Bob",
       {"Bob", "Ivan"},
       {0}},
      {"the skip: a text shorter than the shortest word",
       "Bo",
       {"Bob", "Ivan"},
       {}},
      {"the skip: words shorter than its two-byte block",
       "xa b bc ab",
       {"a", "bc", "c", "d"},
       {0, 1, 2}},
      {"the skip: a window one place short of a word's blank",
       "xxxxAwater Awater",
       {"Awater", "xAwater", "xxxxxAwater"},
       {0, 1}},
      {"the skip: words sharing every block with the text",
       "water water water",
       {"ter water", "r wate", "water water water water", "ater"},
       {0, 3}},
      {"the skip: near misses in every place of the stride",
       "Xwater Ywater Zwater Awaterr Awate Awater",
       {"Awater", "Bwater", "Cwater", "Dwater"},
       {0}},
      {"the skip: the stride capped, words of 20 and 21 bytes",
       "abcdefghijklmnopqrst xabcdefghijklmnopqrst Babcdefghijklmnopqrs",
       {"abcdefghijklmnopqrst", "Babcdefghijklmnopqrst"},
       {0}},
      {"the skip: a word of four bytes after one of 255",
       std::string(250, 'y') + " Dave",
       {std::string(250, 'y'), "Dave", "Erin"},
       {0, 1}},
      {"an empty text", "", {"a", "Bob"}, {}},
      {"blanks only", "   ", {"a"}, {}},
      {"16 bytes, the word last", "xxxxxxxxxxxx Bob", {"Bob", "xx"}, {0, 1}},
      {"16 bytes, the word first", "Bob xxxxxxxxxxxx", {"Bob"}, {0}},
      {"64 bytes, the word last", x60 + " Bob", {"Bob"}, {0}},
      {"64 bytes, the blank after the word last",
       x60.substr(1) + " Bob ",
       {"Bob"},
       {0}},
      {"a word across the first 64 bytes' end",
       x60 + "xx Bob",
       {"Bob", "ob"},
       {0, 1}},
      {"a word across 32 bytes", std::string(30, 'x') + " Bob", {"Bob"}, {0}},
      // Each end near a half's or a block's edge: the filters take the
      // text's first 64 places apart, and the 32-place ones its first 32.
      {"a word ending 31 bytes in",
       std::string(25, 'x') + " Alice yy",
       {"Alice", "Grace"},
       {0}},
      {"32 bytes, the word last",
       std::string(26, 'x') + " Grace",
       {"Alice", "Grace"},
       {1}},
      {"33 bytes, the word last",
       std::string(27, 'x') + " Alice",
       {"Alice", "Grace"},
       {0}},
      {"63 bytes, the word last",
       std::string(57, 'x') + " Alice",
       {"Alice", "Grace"},
       {0}},
      {"65 bytes, the word last",
       std::string(59, 'x') + " Grace",
       {"Alice", "Grace"},
       {1}},
      {"the longest text, words in every 64 bytes",
       std::string(61, 'y') + " Bob " + std::string(59, 'y') + " Bob " +
           std::string(60, 'z') + " Al" + std::string(3, ' '),
       {"Bob", "Al", "zz", "yyy"},
       {0, 1, 2, 3}},
  };
  for (const WordSetCase& c : cases) {
    SCOPED_TRACE(c.what);
    WordSetFinder finder;
    std::vector<int> ids;
    for (size_t k = 0; k < c.words.size(); ++k) {
      // The id is the word's place in the list, so the ids that come back can be compared with
      // found directly.
      finder.Add(reinterpret_cast<const uint8_t*>(c.words[k].data()),
                 static_cast<int>(c.words[k].size()), static_cast<int>(k));
      ids.push_back(static_cast<int>(k));
    }
    // Stops the test at a row whose hand-written ids are wrong, before the filters are compared
    // with them.
    ASSERT_EQ(PlainWordsIn(c.text, c.words, ids), c.found);
    const std::vector<std::vector<int>> got = AllFilters(finder, c.text);
    ASSERT_FALSE(got.empty());
    for (const std::vector<int>& one : got) {
      // The filters must agree on order as well as content, so this compares the raw sequences.
      // The sorted copy below is only for the comparison with the table, whose ids are ascending.
      EXPECT_EQ(one, got[0]);
      std::vector<int> sorted = one;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(sorted, c.found);
    }
  }
}

// Words and texts draw on the same nine bytes, so words of 1 to 4 bytes turn up often by chance.
// The plain search gives the expected ids for whatever comes out.
TEST(WordSetFinderTest, EveryFilterAgreesWithAPlainSearch) {
  std::mt19937 rng(17);
  // Few bytes, so that words recur, with low and high nibbles of all kinds.
  const char kBytes[] = {'a', 'b', ' ', '\x80', '\0', 'B', 'o', '\xff', 'H'};
  // The array is built from single characters, not from a string literal, so it has no terminator
  // of its own. The size is exactly nine, and the NUL byte in it is picked as often as the others.
  auto pick = [&] { return kBytes[rng() % sizeof kBytes]; };
  for (int trial = 0; trial < 3000; ++trial) {
    // The remainder gives lengths from 0 to 254, so the empty text is among them.
    std::string text(rng() % 255, ' ');
    for (char& b : text) b = pick();
    const int count = 2 + static_cast<int>(rng() % 30);
    std::vector<std::string> words;
    std::vector<int> ids;
    WordSetFinder finder;
    for (int k = 0; k < count; ++k) {
      std::string word(1 + rng() % 4, 'a');
      for (char& b : word) b = pick();
      // A finder holds distinct words, as the search gives it.
      if (word.find(' ') != std::string::npos ||
          std::find(words.begin(), words.end(), word) != words.end())
        continue;
      int id;
      // Draws again until the id is unused. At most 30 ids are taken when the last of 31 words
      // draws, so the loop can end only if kWords is at least 31; raising count past kWords could
      // make it run for ever.
      do {
        id = static_cast<int>(rng() % WordSetFinder::kWords);
      } while (std::find(ids.begin(), ids.end(), id) != ids.end());
      words.push_back(word);
      ids.push_back(id);
    }
    // Adding waits until the list of words is complete. A push_back may reallocate the vector and
    // move the bytes of short strings with it, so a data() pointer taken earlier could go stale.
    for (size_t k = 0; k < words.size(); ++k)
      finder.Add(reinterpret_cast<const uint8_t*>(words[k].data()),
                 static_cast<int>(words[k].size()), ids[k]);
    // Some words taken out again, as a search does once it finds them; the
    // finder's words stay where they are.
    std::vector<std::string> kept;
    std::vector<int> kept_ids;
    for (size_t k = 0; k < words.size(); ++k) {
      // About one word in three is taken out by its id. Sometimes that is all of them, and the
      // filters must then find nothing.
      if (rng() % 3 == 0) {
        finder.Remove(ids[k]);
      } else {
        kept.push_back(words[k]);
        kept_ids.push_back(ids[k]);
      }
    }
    // Only the kept words are expected, so a removed word that is still reported makes the trial
    // fail.
    const std::vector<int> expect = PlainWordsIn(text, kept, kept_ids);
    ASSERT_TRUE(EveryFilterFinds(finder, text, expect)) << trial;
  }
}

TEST(WordSetFinderTest, EveryFilterAgreesOnWordsSharingLongTails) {
  // Words of 1 to 24 bytes that share their last bytes with each other and
  // with the text's runs, so that ends get through the first eight places
  // and are told apart further back, or only by the whole word.
  std::mt19937 rng(23);
  const char kBytes[] = {'a', 'b', '\x80', 'B', '\xff'};
  auto pick = [&] { return kBytes[rng() % sizeof kBytes]; };
  // The length is drawn from 0 to most inclusive, so the result may be empty. That is how a word
  // can come out as a bare tail.
  auto some = [&](int most) {
    std::string out(rng() % (most + 1), 'a');
    for (char& b : out) b = pick();
    return out;
  };
  for (int trial = 0; trial < 2000; ++trial) {
    // Words and runs of one trial share these two tails. A run can therefore agree with a word
    // over up to 16 last bytes and differ only in the head before them.
    const std::string tails[] = {some(16), some(16)};
    std::vector<std::string> words;
    std::vector<int> ids;
    WordSetFinder finder;
    const int count = 2 + static_cast<int>(rng() % 20);
    for (int k = 0; k < count; ++k) {
      std::string word = some(8) + tails[rng() % 2];
      if (word.empty() || word.size() > 24 ||
          std::find(words.begin(), words.end(), word) != words.end())
        continue;
      words.push_back(word);
      // The word is already in the list, so size() - 1 is its place, and the trial shifts the ids
      // by 0 to 49. The third word of trial 53 gets 2 + 3 = 5. The highest id possible is 20 + 49
      // = 69, which count and the shift set between them.
      ids.push_back(static_cast<int>(words.size()) - 1 + trial % 50);
    }
    // The finder's words stay where they are once all are made.
    for (size_t k = 0; k < words.size(); ++k)
      finder.Add(reinterpret_cast<const uint8_t*>(words[k].data()),
                 static_cast<int>(words[k].size()), ids[k]);
    std::string text;
    while (text.size() < 200) {
      if (!text.empty()) text += ' ';
      // One run in four is a whole word from the list. The others are a random head on a shared
      // tail, mostly near misses, though one may equal a word or end in one.
      switch (rng() % 4) {
        case 0:
          if (!words.empty()) text += words[rng() % words.size()];
          break;
        case 1:
          text += some(3) + tails[rng() % 2];
          break;
        default:
          text += some(9) + tails[rng() % 2];
      }
    }
    // The text has at least 200 bytes here and the new length is 0 to 254. A shorter length may
    // cut the last run in the middle; a longer one pads with NUL bytes, which are not blanks and
    // so join the last run.
    text.resize(rng() % 255);
    const std::vector<int> expect = PlainWordsIn(text, words, ids);
    ASSERT_TRUE(EveryFilterFinds(finder, text, expect)) << trial;
  }
}

TEST(WordSetFinderTest, EveryFilterAgreesOnTheSkipsNearMisses) {
  // Words that are a stem with a byte changed, added or cut at either end,
  // in texts of runs of such words: the plain filter's skip then stops at
  // every kind of place, a blank after a near miss, a word at the text's
  // start or end, a window one place short of a blank, and moves by every
  // shift from 0 to the whole stride.
  std::mt19937 rng(29);
  const std::string stems[] = {"water", "ab", "seawater", "Bob",
                               "xyzzyxyzzyxyzzyxyzzy"};
  // Makes one change at most and never returns an empty string: the cut at the front leaves at
  // least the last byte, the cut at the back at least the first.
  auto variant = [&](const std::string& stem) {
    std::string w = stem;
    switch (rng() % 6) {
      case 0:
        // The byte put in front may be a blank, and the one added at the end below may be too. A
        // word like "Bob " with its own blank counts only where another blank or the text's end
        // follows.
        w.insert(w.begin(), "AXw "[rng() % 4]);
        break;
      case 1:
        w += "rX "[rng() % 3];
        break;
      case 2:
        // The byte may be replaced by itself, as when w lands on the first place of water, and the
        // variant is then the stem again.
        w[rng() % w.size()] = "AXwr"[rng() % 4];
        break;
      case 3:
        // From water, a draw of 2 leaves ter, a tail that runs ending in the whole stem also end
        // in.
        w = w.substr(rng() % w.size());
        break;
      case 4:
        // From water, a draw of 2 leaves wat, which must not be found where the stem goes on after
        // it.
        w = w.substr(0, 1 + rng() % w.size());
        break;
      default:
        break;
    }
    return w;
  };
  for (int trial = 0; trial < 3000; ++trial) {
    // A trial keeps to one stem for its words and its text, so nearly all the runs are close to
    // some word.
    const std::string& stem = stems[rng() % 5];
    std::vector<std::string> words;
    std::vector<int> ids;
    // The count is at least 1 and the first variant cannot be a repeat, so words is never empty.
    // The draw from it below needs that, since it takes a remainder by its size.
    const int count = 1 + static_cast<int>(rng() % 16);
    for (int k = 0; k < count; ++k) {
      const std::string word = variant(stem);
      if (std::find(words.begin(), words.end(), word) != words.end()) continue;
      int id;
      do {
        id = static_cast<int>(rng() % WordSetFinder::kWords);
      } while (std::find(ids.begin(), ids.end(), id) != ids.end());
      words.push_back(word);
      ids.push_back(id);
    }
    WordSetFinder finder;
    for (size_t k = 0; k < words.size(); ++k)
      finder.Add(reinterpret_cast<const uint8_t*>(words[k].data()),
                 static_cast<int>(words[k].size()), ids[k]);
    std::string text;
    while (text.size() < 254) {
      // One gap in eight is two blanks wide. That gives words that end in a blank a place to
      // match, and puts run ends with nothing before them into the text.
      if (!text.empty()) text += rng() % 8 == 0 ? "  " : " ";
      text += rng() % 4 == 0 ? words[rng() % words.size()] : variant(stem);
    }
    // The loop leaves at least 254 bytes, so this only ever cuts. The cut may fall inside a run
    // and turn a word into a near miss at the text's end, or the reverse.
    text.resize(rng() % 255);
    const std::vector<int> expect = PlainWordsIn(text, words, ids);
    ASSERT_TRUE(EveryFilterFinds(finder, text, expect)) << trial;
  }
}

// Records from 299 back, one every `apart` holding a word: a search that
// counts its ways on a chunk's first records finds one in each of them.
std::vector<std::pair<int, std::string>> Every(int apart) {
  // Every(7) gives records 299, 292, 285 and so on, odd and even by turns, so both words occur.
  // With an even step from 299 the numbers stay odd, as in 299, 229, 159, 89 and 19 for 70, and
  // only Awater is found. The 299 is the last of the kRecords records below and must change with
  // it.
  std::vector<std::pair<int, std::string>> at;
  for (int r = 299; r >= 0; r -= apart)
    at.emplace_back(r, r % 2 ? "Xwater Awater" : "Bwater Xwater");
  return at;
}

TEST(WordSetFinderTest, EveryFilterStopsAtTheSameRecords) {
  // Records laid out as a search reads them, most holding none of the
  // words, some ending in their last bytes or holding them mid-word; a
  // record's stale bytes past its text hold a word too, and the byte right
  // after a text is no blank.
  struct LastInCase {
    const char* what;
    std::vector<std::string> words;
    std::vector<std::pair<int, std::string>> at;  // record, text
  };
  // A text of n bytes that ends in word, after runs of filler.
  const auto ending = [](size_t n, const std::string& word,
                         const std::string& filler) {
    // For 15 bytes ending in Bob with the filler x, the loop stops at 12 bytes, the resize cuts
    // them to 11, and a blank and Bob bring the total to 15. n must be greater than the word's
    // length, or the unsigned subtraction wraps.
    std::string text;
    while (text.size() + word.size() + 1 < n) text += filler + " ";
    text.resize(n - word.size() - 1);
    return text + " " + word;
  };
  const std::vector<std::string> names = {"Alice", "Bob",   "Carol", "Dave",
                                          "Erin",  "Frank", "Grace", "Heidi",
                                          "Ivan",  "Judy"};
  const std::vector<std::string> near = {
      "Awater", "Bwater", "Cwater", "Dwater", "Ewater", "Fwater", "Gwater",
      "Hwater", "Iwater", "Jwater", "Kwater", "Lwater", "Mwater", "Nwater"};
  // The record numbers decide what is tested, since the search goes from 299 down. With found
  // words removed, Ivan in record 8 is reported and Ivan in record 7 is not. The words must not
  // end a run in the filler text given to the other records, or those would count as hits too.
  const LastInCase cases[] = {
      {"one word, last record", {"Bob"}, {{299, "it was Bob"}}},
      {"one word, first record", {"Bob"}, {{0, "Bob"}}},
      {"ten names, some twice",
       {"Alice", "Bob", "Carol", "Dave", "Erin", "Frank", "Grace", "Heidi",
        "Ivan", "Judy"},
       {{250, "Alice and Grace"},
        {251, "nice lice slice"},
        {120, "Judy"},
        {119, "JimBob Carolyn"},
        {7, "Heidi " + std::string(30, 'x') + " Ivan " + std::string(40, 'x') +
                " Frank"},
        {8, std::string(40, 'y') + " Ivan"},
        {6, "Dave"}}},
      {"names ending at a half's or a block's edge, each its text's end",
       {"Alice", "Bob", "Carol", "Dave", "Erin", "Frank", "Grace", "Heidi",
        "Ivan", "Judy"},
       {{260, std::string(26, 'x') + " Alice"},
        {240, std::string(27, 'x') + " Heidi"},
        {220, std::string(26, 'x') + " Judy"},
        {200, std::string(58, 'x') + " Carol"},
        {180, std::string(59, 'x') + " Frank"},
        {160, std::string(57, 'x') + " Grace"}}},
      {"one-byte words", {"a", "b"}, {{200, "xa"}, {100, "b c"}}},
      {"words with bytes of 128 or more at the places looked at first",
       {"caf\xc3\xa9", "na\xc3\xafve", "\xc3\xa9t\xc3\xa9", "Zo\xeb",
        "\xff\xfe\xfd\xfc"},
       {{290, "un caf\xc3\xa9"},
        {200, ending(33, "\xc3\xa9t\xc3\xa9", "\xc3\xa9")},
        {150, ending(64, "na\xc3\xafve", "x")},
        {100, "Zo\xeb"},
        {50, "x \xff\xfe\xfd\xfc"},
        {49, "\xff\xfe\xfd\xfc\xfb \xe9\xe9\xe9\xe9"}}},
      {"none at all", {"Bob", "ob"}, {{150, "Bobby obey"}}},
      {"a word in every seventh record", {"Awater", "Bwater"}, Every(7)},
      {"a word in every 30th record", {"Awater", "Bwater"}, Every(30)},
      {"a word in every 70th record", {"Awater", "Bwater"}, Every(70)},
      {"near misses in every record, the words in two",
       {"Awater", "Bwater", "Cwater", "Dwater"},
       {{299, "water water water water"},
        {200, "Xwater Xwater Bwater Xwater"},
        {199, "water Awater"},
        {100, "Xwater Xwater Dwater Cwater"},
        {3, "Cwater"}}},
      {"words sharing their last eight bytes, two in the latest record",
       {"Aseawater", "Bseawater", "Cseawater", "Dseawater", "Eseawater",
        "Fseawater", "Gseawater", "Hseawater", "Iseawater", "Jseawater"},
       {{290, "Xseawater Jseawater Aseawater"},
        {280, "Jseawater Bseawater"},
        {150, "Xseawater Yseawater Zseawater"},
        {10, "Iseawater"}}},
      {"names ending texts at a vector's edge",
       names,
       {{290, ending(15, "Bob", "x")},
        {280, ending(16, "Judy", "x")},
        {270, ending(17, "Alice", "x")},
        {269, ending(31, "Carol", "x")},
        {268, ending(32, "Grace", "x")},
        {267, ending(33, "Heidi", "x")},
        {266, ending(47, "Bob", "x")},
        {265, ending(48, "Judy", "x")},
        {264, ending(49, "Alice", "x")},
        {260, ending(63, "Dave", "x")},
        {250, ending(64, "Bob", "x")},
        {240, ending(65, "Erin", "x")},
        {230, ending(128, "Ivan", "x")},
        {220, ending(129, "Bob", "x")},
        {210, ending(254, "Frank", "x")}}},
      {"near misses ending texts at a vector's edge",
       near,
       {{290, ending(15, "Awater", "water")},
        {280, ending(16, "Nwater", "water")},
        {270, ending(17, "Gwater", "water")},
        {260, ending(63, "Hwater", "Xwater")},
        {250, ending(64, "Awater", "Xwater")},
        {240, ending(65, "Bwater", "water")},
        {230, ending(128, "Mwater", "water")},
        {220, ending(129, "Cwater", "Xwater")},
        {210, ending(254, "Nwater", "water")},
        {200, ending(254, "awater", "water")}}},
  };
  for (const LastInCase& c : cases) {
    SCOPED_TRACE(c.what);
    constexpr int kRecords = 300;
    // The 64 bytes before the first record and after the last give reads beyond a text room inside
    // the buffer. They are x, not blank, so they do not look like the end of a word.
    std::vector<uint8_t> records(64 + kRecords * 255 + 64, 'x');
    uint8_t* const at = records.data() + 64;
    std::vector<std::string> texts(kRecords);
    for (int r = 0; r < kRecords; ++r)
      texts[r] = "the weather is nice today " + std::to_string(r);
    // The listed texts replace the filler in their records; the others keep a sentence that ends
    // in their own number.
    for (const auto& [r, text] : c.at) texts[static_cast<size_t>(r)] = text;
    for (int r = 0; r < kRecords; ++r) {
      const std::string& text = texts[static_cast<size_t>(r)];
      auto rec = testing::Record(text, 255);
      // Past the text, where no word counts.
      const std::string stale = " " + c.words[0] + " ";
      // With records of 255 bytes this lets in texts of up to 233. The stale word then starts at
      // byte 235, and the x after the text lands at 234 at the latest, so neither overwrites the
      // text. Longer texts go without. The stale word with its two blanks must fit in 20 bytes,
      // which limits the first word of a case to 18.
      if (text.size() + 21 < rec.size()) {
        rec[text.size() + 1] = 'x';
        std::copy(stale.begin(), stale.end(), rec.end() - 20);
      }
      std::copy(rec.begin(), rec.end(), at + r * 255);
    }
    std::vector<int> ids(c.words.size());
    for (size_t k = 0; k < ids.size(); ++k) ids[k] = static_cast<int>(k);

    // The records, from the last back, that hold a word, with their ids.
    std::vector<std::pair<int32_t, std::vector<int>>> plain;
    // Goes from the last record back, as LastIn does, so the two lists can be compared entry by
    // entry.
    for (int r = kRecords - 1; r >= 0; --r) {
      std::vector<int> in =
          PlainWordsIn(texts[static_cast<size_t>(r)], c.words, ids);
      if (!in.empty()) plain.emplace_back(r, in);
    }
    for (WordSetFinder::Filter filter : WordSetFinder::kAllFilters) {
      if (!WordSetFinder::Runs(filter)) continue;
      // And the way the search takes, counted on the first records of 300.
      for (WordSetFinder::PlainWay plain_way :
           {kPlainWays[0], kPlainWays[1], WordSetFinder::PlainWay::kCounted}) {
        // As in AllFilters, the plain way is varied only for the plain filter; the others run with
        // the first way and stop.
        if (filter != WordSetFinder::Filter::kPlain &&
            plain_way != kPlainWays[0])
          break;
        // Each record that holds a word, or, as the search goes, only the
        // first to hold each: found words are taken out, and the skip
        // keeps the shifts they gave.
        for (bool take : {false, true}) {
          SCOPED_TRACE(WordSetFinder::Name(filter));
          SCOPED_TRACE(static_cast<int>(plain_way));
          SCOPED_TRACE(take);
          // A new finder for each combination, so that neither removed words nor anything learnt
          // from the records carries over.
          WordSetFinder finder;
          // LastIn is given no filter, unlike In(), so the filter and the way are set on the
          // finder beforehand.
          finder.Use(filter);
          finder.UsePlainWay(plain_way);
          for (size_t k = 0; k < c.words.size(); ++k)
            finder.Add(reinterpret_cast<const uint8_t*>(c.words[k].data()),
                       static_cast<int>(c.words[k].size()), ids[k]);
          std::vector<std::pair<int32_t, std::vector<int>>> got;
          // LastIn moves j to the record it stopped at, and the step down then resumes just before
          // it, so no record is reported twice. For the ten names with removal the stops are 250,
          // 120, 119, 8, 7 and 6. Carol and Erin are still left, so one more call runs through to
          // record 0 and returns a negative number. If the last word is removed, the size check
          // ends the loop.
          for (int32_t j = kRecords - 1; j >= 0 && finder.size() > 0; --j) {
            uint8_t found_ids[WordSetFinder::kWords];
            int found = 0;
            j = finder.LastIn(at, j, 255, found_ids, &found);
            if (j < 0) break;
            std::vector<int> in(found_ids, found_ids + found);
            // The order of ids within one record is not compared here, only which ones were found.
            std::sort(in.begin(), in.end());
            got.emplace_back(j, in);
            if (take)
              for (int id : in) finder.Remove(id);
          }
          // Works out from the plain list what the loop above should have seen. Without removal
          // nothing is marked as taken and the result equals plain. With removal a record keeps
          // only the words not yet seen in a later record, and drops out if none are left.
          std::vector<std::pair<int32_t, std::vector<int>>> expect;
          std::vector<bool> taken(c.words.size(), false);
          for (const auto& [r, in] : plain) {
            std::vector<int> left;
            for (int id : in)
              if (!taken[static_cast<size_t>(id)]) left.push_back(id);
            if (left.empty()) continue;
            if (take)
              for (int id : left) taken[static_cast<size_t>(id)] = true;
            expect.emplace_back(r, left);
          }
          EXPECT_EQ(got, expect);
        }
      }
    }
  }
}

#if defined(QUORVIN_CHECK_READS)
// The filters' reads are checked by hand in this build: a read outside
// what a text promises, one byte before it or past its read-ahead, stops
// the program, masked vector loads included.
TEST(WordSetFinderTest, AReadOutsideTheTextsWindowStops) {
  // One byte before the text, ten bytes of text and the read-ahead: the window the checks below
  // are held to.
  std::vector<uint8_t> buf(1 + 10 + WordSetFinder::kReadAhead, ' ');
  const uint8_t* text = buf.data() + 1;
  // Sets the window for the checks that follow, so it has to come first.
  word_filters::OpenWindow(text, 10);
  word_filters::CheckRead(text - 1, 1);  // the byte before is promised
  // The second argument is a mask with one bit for each byte from the pointer on. A full mask at
  // text + 10 covers 64 bytes, up to text + 73, the last that may be read.
  word_filters::CheckRead(text + 10, ~uint64_t{0});
  word_filters::CheckRead(text - 2, ~uint64_t{0} << 1);  // masked: text - 1 on
  // With the lowest bit off, the first byte read is text - 2, one too early. Two lines up the same
  // mask from one byte later is accepted, so it is the bytes selected that count and not the
  // pointer.
  EXPECT_DEATH(word_filters::CheckRead(text - 3, ~uint64_t{0} << 1), "outside");
  EXPECT_DEATH(word_filters::CheckRead(text - 2, 1), "outside");
  // A full mask from here reaches text + 74, one byte past the window. EXPECT_DEATH runs the
  // statement in a child process, so the stop does not end the test, and it checks that the
  // message contains the given word.
  EXPECT_DEATH(word_filters::CheckRead(text + 11, ~uint64_t{0}), "outside");
}
#endif

}  // namespace
}  // namespace quorvin
