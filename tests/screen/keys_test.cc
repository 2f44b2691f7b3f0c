#include "screen/keys.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/cp437.h"

namespace quorvin {
namespace {

std::vector<Key> Decode(KeyDecoder& d, const std::string& bytes,
                        bool flush = true) {
  std::vector<Key> keys;
  Key k;
  for (char c : bytes) {
    if (d.Feed(static_cast<uint8_t>(c), &k)) keys.push_back(k);
    while (d.Next(&k)) keys.push_back(k);
  }
  if (flush && d.Flush(&k)) {
    keys.push_back(k);
    while (d.Next(&k)) keys.push_back(k);
  }
  return keys;
}

std::vector<Key> Decode(const std::string& bytes, bool flush = true) {
  KeyDecoder d;
  return Decode(d, bytes, flush);
}

Key Char(uint8_t c) { return Key{Key::kChar, c}; }
Key Scan(uint8_t c) { return Key{Key::kScan, c}; }
Key Ctrl(uint8_t c) { return Key{Key::kControl, c}; }
Key Alt(uint8_t c) { return Key{Key::kAlt, c}; }
const Key kEnter{Key::kEnter, 13};
const Key kBack{Key::kBackspace, 8};

TEST(KeyDecoderTest, Table) {
  const std::pair<std::string, std::vector<Key>> cases[] = {
      {"hi", {Char('h'), Char('i')}},
      {"\xc3\xa9", {Char(0x82)}},                            // é
      {"\xc3\xbc", {Char(0x81)}},                            // ü
      {"\xe2\x82\xac", {Key{Key::kUnmappable, 0, 0x20AC}}},  // € has no code
      {"\xe2\x96\x93", {Char(0xB2)}},                        // ▓
      {"\xc3", {}},                                          // cut short
      {"\x80z", {Char('z')}},                      // a stray continuation byte
      {"\xc0\xa9", {}},                            // overlong
      {"a\r\nb", {Char('a'), kEnter, Char('b')}},  // one line end
      {"\n\n", {kEnter, kEnter}},
      {"\x7f\x08", {kBack, kBack}},
      {"\x04", {Key{Key::kEndOfInput, 4}}},
      {"\t\x13\x11\x16\x1f", {}},  // Tab, Ctrl-S, -Q, -V, -_: nothing
      {"\x01\x02\x05\x06\x07\x0b\x0e\x10\x12\x14\x19",
       {Ctrl(1), Ctrl(2), Ctrl(5), Ctrl(6), Ctrl(7), Ctrl(11), Ctrl(14),
        Ctrl(16), Ctrl(18), Ctrl(20), Ctrl(25)}},
      {"\x1b[A\x1b[B\x1b[C\x1b[D", {Scan(72), Scan(80), Scan(77), Scan(75)}},
      {"\x1bOA\x1bOP", {Scan(72), Scan(59)}},
      {"\x1b[3~\x1b[15~\x1b[24~", {Scan(83), Scan(63), Scan(134)}},
      // Ctrl with Left and Right, as xterm, rxvt and an Escape-Alt send it;
      // other modifiers are not told apart.
      {"\x1b[1;5C\x1b[1;5D", {Scan(116), Scan(115)}},
      {"\x1b[5C\x1b[5D", {Scan(116), Scan(115)}},
      {"\x1b\x1b[C\x1b\x1b[D", {Scan(116), Scan(115)}},
      {"\x1b[1;2C\x1b[1;3D\x1b[1;5A", {Scan(77), Scan(75), Scan(72)}},
      {"\x1b\x1bx\x1b[D", {Alt('x'), Scan(75)}},
      {"\x1b", {Char(27)}},  // a lone Escape, on flush
      // Alt chords: the letter in lower case, Backspace as DEL.
      {"\x1bx", {Alt('x')}},
      {"\x1bxy", {Alt('x'), Char('y')}},
      {"\x1b"
       "B\x1b.\x1b\x7f\x1b\x08",
       {Alt('b'), Alt('.'), Alt(127), Alt(127)}},
      {"\x1b\x01z", {Char('z')}},      // Alt with a control character
      {"\x1b\xc3\xa9z", {Char('z')}},  // Alt with a character beyond ASCII
      {"\x1b\x1b[A", {Scan(72)}},      // Escape, then a key of its own
      {"\x1b[99~q", {Char('q')}},      // an unknown sequence
  };
  for (const auto& [bytes, keys] : cases) {
    std::vector<Key> got = Decode(bytes);
    ASSERT_EQ(got.size(), keys.size()) << testing::PrintToString(bytes);
    for (size_t i = 0; i < keys.size(); ++i)
      EXPECT_EQ(got[i], keys[i]) << testing::PrintToString(bytes) << " #" << i;
  }
}

// Key strings as the terminfo entries of three terminals give them
// (infocmp -1), with the function and keypad keys where they differ.
using Terminfo = std::map<std::string, std::string>;
const Terminfo kLinux = {
    {"kcuu1", "\x1b[A"},  {"kcud1", "\x1b[B"},  {"kcuf1", "\x1b[C"},
    {"kcub1", "\x1b[D"},  {"khome", "\x1b[1~"}, {"kend", "\x1b[4~"},
    {"kich1", "\x1b[2~"}, {"kdch1", "\x1b[3~"}, {"kpp", "\x1b[5~"},
    {"knp", "\x1b[6~"},   {"kf1", "\x1b[[A"},   {"kf2", "\x1b[[B"},
    {"kf3", "\x1b[[C"},   {"kf4", "\x1b[[D"},   {"kf5", "\x1b[[E"},
    {"kf6", "\x1b[17~"},  {"kf7", "\x1b[18~"},  {"kf8", "\x1b[19~"},
    {"kf9", "\x1b[20~"},  {"kf10", "\x1b[21~"}, {"kf11", "\x1b[23~"},
    {"kf12", "\x1b[24~"}, {"kb2", "\x1b[G"},
};
const Terminfo kVt100 = {
    {"kcuu1", "\x1bOA"}, {"kcud1", "\x1bOB"}, {"kcuf1", "\x1bOC"},
    {"kcub1", "\x1bOD"}, {"kf1", "\x1bOP"},   {"kf2", "\x1bOQ"},
    {"kf3", "\x1bOR"},   {"kf4", "\x1bOS"},   {"kf5", "\x1bOt"},
    {"kf6", "\x1bOu"},   {"kf7", "\x1bOv"},   {"kf8", "\x1bOl"},
    {"kf9", "\x1bOw"},   {"kf10", "\x1bOx"},  {"ka1", "\x1bOq"},
    {"ka3", "\x1bOs"},   {"kb2", "\x1bOr"},   {"kc1", "\x1bOp"},
    {"kc3", "\x1bOn"},   {"kent", "\x1bOM"},
};
const Terminfo kXterm256 = {
    {"kcuu1", "\x1bOA"},  {"kcud1", "\x1bOB"},  {"kcuf1", "\x1bOC"},
    {"kcub1", "\x1bOD"},  {"khome", "\x1bOH"},  {"kend", "\x1bOF"},
    {"kich1", "\x1b[2~"}, {"kdch1", "\x1b[3~"}, {"kpp", "\x1b[5~"},
    {"knp", "\x1b[6~"},   {"kf1", "\x1bOP"},    {"kf2", "\x1bOQ"},
    {"kf3", "\x1bOR"},    {"kf4", "\x1bOS"},    {"kf5", "\x1b[15~"},
    {"kf6", "\x1b[17~"},  {"kf7", "\x1b[18~"},  {"kf8", "\x1b[19~"},
    {"kf9", "\x1b[20~"},  {"kf10", "\x1b[21~"}, {"kf11", "\x1b[23~"},
    {"kf12", "\x1b[24~"}, {"ka1", "\x1bOw"},    {"ka3", "\x1bOy"},
    {"kb2", "\x1bOu"},    {"kc1", "\x1bOq"},    {"kc3", "\x1bOs"},
    {"kent", "\x1bOM"},
};

KeyTable TableOf(const Terminfo& entry) {
  KeyTable t;
  t.Load([&](const char* name) -> const char* {
    auto it = entry.find(name);
    return it == entry.end() ? nullptr : it->second.c_str();
  });
  return t;
}

TEST(KeyDecoderTest, EveryKeyStringOfATerminalIsItsKey) {
  const std::pair<const char*, const Terminfo*> terminals[] = {
      {"linux", &kLinux}, {"vt100", &kVt100}, {"xterm-256color", &kXterm256}};
  for (const auto& [term, entry] : terminals) {
    KeyTable table = TableOf(*entry);
    EXPECT_EQ(table.size(), entry->size()) << term;
    for (const KeyCapability& cap : kKeyCapabilities) {
      auto it = entry->find(cap.name);
      if (it == entry->end()) continue;
      KeyDecoder d(table);
      // Each key string alone, then between letters: no byte of it may
      // reach the line as a character.
      std::vector<Key> got = Decode(d, "a" + it->second + "b");
      std::vector<Key> want = {Char('a'), cap.key, Char('b')};
      EXPECT_EQ(got, want) << term << " " << cap.name;
    }
  }
}

TEST(KeyDecoderTest, TheTableComesFirstAndTheXtermFormsStay) {
  KeyTable linux_keys = TableOf(kLinux);
  KeyTable vt100_keys = TableOf(kVt100);
  const struct {
    const KeyTable* table;
    std::string bytes;
    std::vector<Key> keys;
  } cases[] = {
      // F1, F2 and F5 of the linux console, which the fixed forms read as
      // an unknown sequence and a letter.
      {&linux_keys,
       "\x1b[[A\x1b[[B\x1b[[E",
       {Scan(scan::kF1), Scan(scan::kF1 + 1), Scan(scan::kF1 + 4)}},
      {nullptr, "\x1b[[A", {Char('A')}},
      // The xterm forms a terminal sends outside keypad mode.
      {&linux_keys,
       "\x1bOA\x1b[H\x1b[1;5C\x1b[15~",
       {Scan(scan::kUp), Scan(scan::kHome), Scan(scan::kCtrlRight),
        Scan(scan::kF1 + 4)}},
      {&vt100_keys, "\x1b[A\x1b[D", {Scan(scan::kUp), Scan(scan::kLeft)}},
      // A prefix of table strings that turns out to be none of them.
      {&linux_keys, "\x1b[[Zq", {Char('Z'), Char('q')}},
      {&linux_keys, "\x1b[1;2Dx", {Scan(scan::kLeft), Char('x')}},
      {&linux_keys, "\x1bx", {Alt('x')}},  // an Alt chord types nothing
      // Escape alone, or cut off inside a table string.
      {&linux_keys, "\x1b", {Char(27)}},
      {&linux_keys, "\x1b[[", {}},
      {&vt100_keys, "\x1bO", {}},
      // Escape in the middle of a character breaks only the character.
      {&vt100_keys, "\xc3\x1bOPz", {Scan(scan::kF1), Char('z')}},
  };
  for (const auto& c : cases) {
    KeyDecoder d;
    if (c.table != nullptr) d.SetTable(c.table);
    EXPECT_EQ(Decode(d, c.bytes), c.keys) << testing::PrintToString(c.bytes);
  }
}

TEST(KeyDecoderTest, AStringThatALongerOneBeginsWithWaitsForTheNextByte) {
  KeyTable t;
  ASSERT_TRUE(t.Add("\x1b[1", Key{Key::kScan, scan::kHome}));
  ASSERT_TRUE(t.Add("\x1b[1~", Key{Key::kScan, scan::kEnd}));
  KeyDecoder d(t);
  EXPECT_EQ(Decode(d, "\x1b[1~"), std::vector<Key>{Scan(scan::kEnd)});
  EXPECT_EQ(Decode(d, "\x1b[1x"),
            (std::vector<Key>{Scan(scan::kHome), Char('x')}));
  EXPECT_EQ(Decode(d, "\x1b[1"), std::vector<Key>{Scan(scan::kHome)});
}

TEST(KeyTableTest, KeepsOnlyEscapeStringsThatFit) {
  KeyTable t;
  const Key up{Key::kScan, scan::kUp};
  EXPECT_FALSE(t.Add(nullptr, up));
  EXPECT_FALSE(t.Add("\x7f", up));                   // a single byte
  EXPECT_FALSE(t.Add("\x1b", up));                   // Escape alone
  EXPECT_FALSE(t.Add("ab", up));                     // would swallow typing
  EXPECT_FALSE(t.Add("\x1b[0123456789012345", up));  // too long
  EXPECT_EQ(t.size(), 0u);
  EXPECT_TRUE(t.Add("\x1bOA", up));
  EXPECT_EQ(t.size(), 1u);
}

TEST(KeyDecoderTest, TheTerminalsEditingCharacters) {
  const Key kill{Key::kKillLine, 0x15};
  const Key werase{Key::kEraseWord, 0x17};
  const struct {
    uint8_t erase, kill, werase;
    std::string bytes;
    std::vector<Key> keys;
  } cases[] = {
      {0x7F,
       0x15,
       0x17,
       "\x15\x17\x0c",
       {kill, werase, Key{Key::kRepaint, 12}}},
      // stty erase ^X kill ^K werase ^B
      {0x18,
       0x0B,
       0x02,
       "\x18\x0b\x02\x08\x7f",
       {kBack, Key{Key::kKillLine, 0x0B}, Key{Key::kEraseWord, 0x02}, kBack,
        kBack}},
      // Disabled, printable, or already meaning something: the defaults.
      {0, 0, 0, "\x15\x17", {kill, werase}},
      {'#', 'u', 'w', "#uw\x15", {Char('#'), Char('u'), Char('w'), kill}},
      {'\r',
       0x04,
       0x1b,
       "\r\x04\x15",
       {kEnter, Key{Key::kEndOfInput, 4}, kill}},
  };
  for (const auto& c : cases) {
    KeyDecoder d;
    d.SetEditingCharacters(c.erase, c.kill, c.werase);
    EXPECT_EQ(Decode(d, c.bytes), c.keys) << testing::PrintToString(c.bytes);
  }
}

TEST(KeyDecoderTest, ACharacterWithoutACodeIsReportedNotDropped) {
  EXPECT_EQ(Decode("a\xe2\x82\xac\xf0\x9f\x99\x82"
                   "b"),
            (std::vector<Key>{Char('a'), Key{Key::kUnmappable, 0, 0x20AC},
                              Key{Key::kUnmappable, 0, 0x1F642}, Char('b')}));
}

// Text from a file or a pipe: what a terminal's keys drop without a word
// comes out as keys that say what was left out, one a byte.
TEST(KeyDecoderTest, TellsWhatALineLeftOutWhenAsked) {
  const Key kTab{Key::kUnmappable, left_out::kControl, 9};
  auto byte = [](char32_t b) {
    return Key{Key::kUnmappable, left_out::kNotUtf8, b};
  };
  const std::pair<std::string, std::vector<Key>> cases[] = {
      {"a\tb", {Char('a'), kTab, Char('b')}},
      {std::string("\x13\x00", 2),
       {Key{Key::kUnmappable, left_out::kControl, 0x13},
        Key{Key::kUnmappable, left_out::kControl, 0}}},
      {"\xff\x80z", {byte(0xFF), byte(0x80), Char('z')}},
      // A sequence broken by a byte that continues nothing, one cut short
      // by the end, an overlong form and a surrogate.
      {"\xe2\x82z", {byte(0xE2), byte(0x82), Char('z')}},
      {"x\xc3", {Char('x'), byte(0xC3)}},
      {"\xc0\xa9", {byte(0xC0), byte(0xA9)}},
      {"\xed\xa0\x80", {byte(0xED), byte(0xA0), byte(0x80)}},
      {"\xf4\x90\x80\x80", {byte(0xF4), byte(0x90), byte(0x80), byte(0x80)}},
      // Still keys: the line editor's controls, the erase and kill
      // characters, the line end, an Alt chord (nothing, its letter's
      // continuation bytes with it).
      {"\x01\x7f\x15\n", {Ctrl(1), kBack, Key{Key::kKillLine, 0x15}, kEnter}},
      {"\x1b\xc3\xa9q", {Char('q')}},
  };
  for (const auto& c : cases) {
    KeyDecoder d;
    d.TellLeftOut();
    EXPECT_EQ(Decode(d, c.first), c.second) << testing::PrintToString(c.first);
  }
  // Where keys are typed the same bytes do nothing but the one a code page
  // has no code for.
  EXPECT_EQ(Decode("a\t\xff\xc0\xa9\xe2\x82\xac"),
            (std::vector<Key>{Char('a'), Key{Key::kUnmappable, 0, 0x20AC}}));
}

TEST(Cp437Test, EveryByteHasAPrintableGlyph) {
  EXPECT_EQ(Cp437ToUnicode(0x1B), U'\u2190');  // ESC shows as its arrow
  EXPECT_EQ(Cp437ToUnicode(0x07), U'\u2022');
  EXPECT_EQ(Cp437ToUnicode(0x7F), U'\u2302');
  EXPECT_EQ(Cp437ToUnicode(0xB0), U'\u2591');
  EXPECT_EQ(Cp437ToUnicode(0xCD), U'\u2550');
  for (int b = 1; b < 256; ++b) {
    char32_t u = Cp437ToUnicode(static_cast<uint8_t>(b));
    EXPECT_FALSE(u < 0x20 || (u >= 0x7F && u < 0xA0)) << b;
    if (b >= 0x80) {
      EXPECT_EQ(UnicodeToCp437(u), b) << b;
    }
  }
  EXPECT_EQ(UnicodeToCp437(U'\u20AC'), -1);
  EXPECT_EQ(UnicodeToCp437(U'\n'), -1);
}

// Each length at both of its edges: a wrong boundary writes a character in
// the wrong number of bytes, which a terminal shows as garbage.
TEST(Cp437Test, UnicodeLeavesAsUtf8) {
  const struct {
    char32_t c;
    std::string utf8;
  } kCases[] = {
      {U'\0', std::string(1, '\0')},
      {U'\x7F', "\x7F"},
      {U'\u0080', "\xC2\x80"},
      {U'\u00E9', "\xC3\xA9"},
      {U'\u07FF', "\xDF\xBF"},
      {U'\u0800', "\xE0\xA0\x80"},
      {U'\u2423', "\xE2\x90\xA3"},
      {U'\uFFFD', "\xEF\xBF\xBD"},
      {U'\U00010000', "\xF0\x90\x80\x80"},
      {U'\U0010FFFF', "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& t : kCases) {
    char out[4];
    EXPECT_EQ(std::string(out, EncodeUtf8(t.c, out)), t.utf8) << int(t.c);
    std::string appended = "x";
    AppendUtf8(t.c, &appended);
    EXPECT_EQ(appended, "x" + t.utf8) << int(t.c);
  }
}

}  // namespace
}  // namespace quorvin
