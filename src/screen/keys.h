// Keys and the decoder that turns the bytes a terminal (or a pipe) sends into
// them: UTF-8 characters become code page 437 codes, escape sequences become
// function and cursor keys with their PC scan codes.
//
// An Escape followed at once by a printable ASCII character, DEL or BS is an
// Alt chord (kAlt); followed by anything else, and every escape sequence
// that names no key, it decodes to nothing: none of their bytes is taken as
// typed.
//
// Escape sequences are looked up first in a table of the terminal's own key
// strings (as its terminfo entry gives them), then in the fixed xterm forms
// (CSI and SS3 sequences, modifiers ignored), which stay as the fallback.
#ifndef QUORVIN_SCREEN_KEYS_H_
#define QUORVIN_SCREEN_KEYS_H_

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace quorvin {

struct Key {
  enum Kind : uint8_t {
    kChar,        // code: a code page 437 character (27 for a lone Escape)
    kEnter,       // Return or a line end
    kBackspace,   // BS, DEL, or the terminal's erase character
    kEndOfInput,  // Ctrl-D
    kScan,        // code: scan code of a key without a character
    kKillLine,    // the terminal's kill character (Ctrl-U): code is its byte
    kEraseWord,   // the terminal's word-erase character (Ctrl-W): its byte
    kRepaint,     // Ctrl-L: code 12
    kUnmappable,  // a typed character the line cannot keep: code says why
                  // (left_out), ch what it was
    kControl,     // code: a control character the line editor gives a
                  // meaning (IsEditingControl)
    kAlt,         // code: the character typed with Alt (Escape first), a
                  // letter in lower case; DEL for Alt-Backspace (DEL or BS)
  };
  Kind kind = kChar;
  uint8_t code = 0;
  char32_t ch = 0;  // kUnmappable: the character, or the byte, left out
  bool operator==(const Key&) const = default;
};

// Why a kUnmappable key's character is left out. Only kNoCode reaches a
// reader unless the decoder is asked to tell of the others
// (KeyDecoder::TellLeftOut): where keys are typed, a control character
// without a meaning and a stray byte simply do nothing.
namespace left_out {
constexpr uint8_t kNoCode = 0;   // code page 437 has no code for ch
constexpr uint8_t kControl = 1;  // ch is a control character with no meaning
constexpr uint8_t kNotUtf8 = 2;  // ch is a byte that is not UTF-8
}  // namespace left_out

// Scan codes as a PC keyboard gives them.
namespace scan {
constexpr uint8_t kF1 = 59;  // F1 to F10 are 59 to 68
constexpr uint8_t kHome = 71, kUp = 72, kPageUp = 73, kLeft = 75, kCenter = 76,
                  kRight = 77, kEnd = 79, kDown = 80, kPageDown = 81,
                  kInsert = 82, kDelete = 83, kCtrlLeft = 115, kCtrlRight = 116,
                  kF11 = 133, kF12 = 134;
}  // namespace scan

// The control characters that reach a reader as kControl keys: Ctrl-A,
// Ctrl-B, Ctrl-E, Ctrl-F, Ctrl-G, Ctrl-K, Ctrl-N, Ctrl-P, Ctrl-R, Ctrl-T
// and Ctrl-Y, the line editor's moves, kills, yank, recall and search.
// Every other control character without a meaning of its own (Tab, Ctrl-S,
// Ctrl-Q ...) does nothing.
namespace ctrl {
constexpr uint8_t kA = 1, kB = 2, kE = 5, kF = 6, kG = 7, kK = 11, kN = 14,
                  kP = 16, kR = 18, kT = 20, kY = 25;
}  // namespace ctrl
constexpr bool IsEditingControl(uint8_t b) {
  return b == ctrl::kA || b == ctrl::kB || b == ctrl::kE || b == ctrl::kF ||
         b == ctrl::kG || b == ctrl::kK || b == ctrl::kN || b == ctrl::kP ||
         b == ctrl::kR || b == ctrl::kT || b == ctrl::kY;
}

// One key string of a terminal: the bytes it sends and the key they are.
struct KeyString {
  static constexpr size_t kMaxBytes = 15;
  uint8_t bytes[kMaxBytes] = {};
  uint8_t length = 0;
  Key key;
};

// The terminfo capabilities of the keys a table is loaded with, and the key
// each one is. The keypad's corners and centre are the PC keypad's keys
// there: 7 Home, 9 Page Up, 5 its centre, 1 End, 3 Page Down.
struct KeyCapability {
  const char* name;
  Key key;
};
inline constexpr KeyCapability kKeyCapabilities[] = {
    {"kcuu1", {Key::kScan, scan::kUp}},
    {"kcud1", {Key::kScan, scan::kDown}},
    {"kcuf1", {Key::kScan, scan::kRight}},
    {"kcub1", {Key::kScan, scan::kLeft}},
    {"khome", {Key::kScan, scan::kHome}},
    {"kend", {Key::kScan, scan::kEnd}},
    {"kich1", {Key::kScan, scan::kInsert}},
    {"kdch1", {Key::kScan, scan::kDelete}},
    {"kpp", {Key::kScan, scan::kPageUp}},
    {"knp", {Key::kScan, scan::kPageDown}},
    {"kf1", {Key::kScan, scan::kF1}},
    {"kf2", {Key::kScan, scan::kF1 + 1}},
    {"kf3", {Key::kScan, scan::kF1 + 2}},
    {"kf4", {Key::kScan, scan::kF1 + 3}},
    {"kf5", {Key::kScan, scan::kF1 + 4}},
    {"kf6", {Key::kScan, scan::kF1 + 5}},
    {"kf7", {Key::kScan, scan::kF1 + 6}},
    {"kf8", {Key::kScan, scan::kF1 + 7}},
    {"kf9", {Key::kScan, scan::kF1 + 8}},
    {"kf10", {Key::kScan, scan::kF1 + 9}},
    {"kf11", {Key::kScan, scan::kF11}},
    {"kf12", {Key::kScan, scan::kF12}},
    {"ka1", {Key::kScan, scan::kHome}},
    {"ka3", {Key::kScan, scan::kPageUp}},
    {"kb2", {Key::kScan, scan::kCenter}},
    {"kc1", {Key::kScan, scan::kEnd}},
    {"kc3", {Key::kScan, scan::kPageDown}},
    {"kent", {Key::kEnter, 13}},
};

// A terminal's key strings.
class KeyTable {
 public:
  static constexpr size_t kMaxEntries = std::size(kKeyCapabilities);

  // Fills the table from lookup(name), which returns the string of the
  // terminfo capability name, or null when the terminal has none, for each
  // of kKeyCapabilities. Only strings that begin with Escape and are two to
  // KeyString::kMaxBytes bytes long are kept: a single byte, or one that
  // starts as ordinary text, must never swallow what is typed.
  template <typename Lookup>
  void Load(Lookup lookup) {
    for (const KeyCapability& cap : kKeyCapabilities)
      Add(lookup(cap.name), cap.key);
  }
  // Adds one string; false when it is not kept (see Load) or the table is
  // full.
  bool Add(const char* bytes, Key key);

  size_t size() const { return size_; }
  const KeyString& operator[](size_t i) const { return entries_[i]; }

 private:
  KeyString entries_[kMaxEntries];
  size_t size_ = 0;
};

class KeyDecoder {
 public:
  // With no table only the fixed forms are known.
  KeyDecoder() = default;
  explicit KeyDecoder(const KeyTable& table) : table_(&table) {}
  // The table must outlive the decoder.
  void SetTable(const KeyTable* table) { table_ = table; }
  // The terminal's own line-editing characters (termios erase, kill and
  // word-erase). A byte that is not a control character, or that already
  // means something (Return, line feed, Ctrl-D, Escape, Ctrl-L), or 0 (the
  // character is disabled) leaves that function at its default: erase is
  // always BS and DEL, kill Ctrl-U, word-erase Ctrl-W.
  void SetEditingCharacters(uint8_t erase, uint8_t kill, uint8_t werase);
  // From here on every control character without a meaning and every byte
  // that is not UTF-8 is a kUnmappable key (left_out::kControl, kNotUtf8,
  // one key a byte) rather than nothing: for text read from a file or a
  // pipe, where what is left out is to be said.
  void TellLeftOut() { tell_left_out_ = true; }

  // Feeds one byte; returns true and sets *key when a key is complete. A
  // byte can complete more than one key (an escape sequence the table does
  // not know, followed by text): Next gives the rest.
  bool Feed(uint8_t byte, Key* key);
  bool Next(Key* key);
  // Called when no byte followed within a short while: a lone Escape is then
  // the Escape key, a table string that a longer one begins with is taken,
  // and an unfinished sequence is dropped. True when that gives a key (more
  // may follow through Next).
  bool Flush(Key* key);
  // True while the decoder holds bytes of an unfinished key.
  bool Pending() const { return held_ > 0 || state_ != kGround; }

 private:
  enum State { kGround, kEscape, kCsi, kSs3, kUtf8 };
  // The fixed forms, one byte at a time; keys go to the queue.
  void Decode(uint8_t b);
  void FinishCsi(uint8_t final_byte);
  void Push(Key key);
  // A control character, or the bytes of a broken UTF-8 sequence, left out.
  void LeftOutControl(uint8_t b);
  void LeftOutBytes(const uint8_t* bytes, int n);
  // How the held bytes stand against the table: -1 no string begins with
  // them; otherwise the index of the string they equal (or table size when
  // none), with *longer set when a longer string begins with them.
  int Match(bool* longer) const;
  // The held bytes, which begin no table string, through the fixed forms.
  void ReplayHeld();

  const KeyTable* table_ = nullptr;
  uint8_t held_bytes_[KeyString::kMaxBytes];
  size_t held_ = 0;  // bytes of a possible table string, from Escape on
  int exact_ = -1;   // the table string they equal while a longer one waits

  State state_ = kGround;
  int param_ = 0;     // first numeric CSI parameter
  int modifier_ = 0;  // second numeric CSI parameter (1 + the modifiers)
  int params_ = 0;    // which parameter the digits go to
  bool escape_escape_ = false;  // the Escape before this sequence's own
  bool after_cr_ = false;       // a LF right after a CR ends no second line
  char32_t cp_ = 0;
  int utf8_left_ = 0;
  char32_t utf8_min_ = 0;
  uint8_t utf8_bytes_[4] = {};  // the sequence so far
  int utf8_len_ = 0;
  int alt_rest_ = 0;  // bytes of a character an Alt chord began, to drop
  bool tell_left_out_ = false;
  uint8_t kill_ = 0x15;
  uint8_t werase_ = 0x17;
  uint8_t erase_ = 0x7F;

  static constexpr size_t kQueue = 2 * KeyString::kMaxBytes + 2;
  Key queue_[kQueue];
  size_t queue_head_ = 0;
  size_t queue_len_ = 0;
};

}  // namespace quorvin

#endif  // QUORVIN_SCREEN_KEYS_H_
