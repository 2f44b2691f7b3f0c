#include "engine/pattern.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvin {
namespace {

struct Txt2StriCase {
  std::string before;  // pattern content already there
  std::string sample;
  std::string pattern;
};

TEST(Txt2StriTest, ReplacesTheQuotedPartWithThePlaceholder) {
  const Txt2StriCase cases[] = {
      {"", "my name is \"Bob\"", "my name is #1"},
      {"", "\"Bob\" is my name", "#1 is my name"},
      {"", "i like \"cats\" very much", "i like #1 very much"},
      {"", "a \"b\"c\" d", "a #1 d"},  // three quotes: first to last
      {"x", "my \"Bob\"", "xmy #1"},   // appends to what is there
      {"", "my name is \"Bob", "my name is #1Bob"},  // one quote
      {"", "my name is ", "my name is #1"},          // none: at the end
  };
  for (const auto& c : cases) {
    Str255 pattern(c.before);
    TXT2STRI(Str255(c.sample), pattern);
    EXPECT_EQ(pattern.view(), c.pattern) << c.sample;
  }
}

TEST(Txt2StriTest, AppendingStopsAtTheRuleTextsCapacity) {
  ShortString<99> text;
  TXT2STRI(Str255(std::string(98, 'a') + "\"x\""), text);
  EXPECT_EQ(text.length(), 99);
  EXPECT_EQ(text.at(99), '#');
}

struct FitCase {
  std::string pattern;
  std::string line;
  std::string captured;
};

TEST(Stri2TxtTest, CapturesTheWordAtThePlaceholder) {
  const FitCase cases[] = {
      {"my name is #1", "my name is Bob", "Bob"},
      {"i like #1 very much", "i like cats very much", "cats"},
      {"my name is #1", "my nam is Bob", ""},  // shifted: 64.29
      {"my name is #1", "my name is Bob?", "Bob"},
      {"my name is #1", "my name is Bob.", "Bob."},
      {"my name is #1", "my name is Bob ", "Bob"},
      {"my name is #1", "my name is  Bob", ""},  // one word start more
      {"#1 is my name", "Alice is my name", "Alice"},
      {"i am #1", "i xx Alex", "Alex"},     // 8 of 10: exactly 80
      {"i am #1", "i xx Alx", ""},          // 7 of 9: 77.78
      {"my name is #1", "my name is", ""},  // too short
      {"my name is #1", "a b c d", ""},     // counts match, too short
      {"#1", "hello", "hello"},
      {"#1", "hello?", "hello"},
      {"#1", "", ""},
      {"my name is #1", "your dog is Bob", ""},
  };
  for (const auto& c : cases) {
    Str255 captured("stale");
    STRI2TXT(Str255(c.pattern), Str255(c.line), captured);
    EXPECT_EQ(captured.view(), c.captured)
        << "'" << c.pattern << "' with '" << c.line << "'";
  }
}

TEST(Stri2TxtTest, LeavesPatternAndLineAlone) {
  Str255 pattern("my name is #1");
  Str255 line("my name is Bob");
  Str255 captured;
  STRI2TXT(pattern, line, captured);
  EXPECT_EQ(pattern.view(), "my name is #1");
  EXPECT_EQ(line.view(), "my name is Bob");
}

TEST(Stri2TxtTest, AFullLineHasNoRoomForTheNul) {
  // The line is 255 characters; the capture's NUL cannot be appended, so
  // the rebuilt sentence has no terminator and the scan must not run past.
  std::string line = "is " + std::string(252, 'w');
  Str255 captured;
  STRI2TXT(Str255("is #1"), Str255(line), captured);
  EXPECT_EQ(captured.length(), 252);
}

}  // namespace
}  // namespace quorvin
