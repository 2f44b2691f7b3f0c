// TXT2STRI and STRI2TXT on fuzzed text: the pattern is the text with its
// quoted part replaced by "#1", appended to what the pattern held; and a
// sentence taught with a quoted word gives that word back when it is said
// again without the quotes. The rule scan's fit, LineFit, captures what
// STRI2TXT captures, for any pattern and line.
#include <algorithm>
#include <cstdint>
#include <string>

#include "engine/pattern.h"
#include "engine/pattern_fit.h"
#include "engine/similarity_count.h"
#include "fuzz_input.h"

namespace {

// Bytes that keep a sentence plain: no quote, no "#", no capture end.
char Plain(uint8_t b) {
  static const char kChars[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123456789.,!";
  return kChars[b % (sizeof kChars - 1)];
}

// Words of plain characters joined by single blanks.
std::string Words(const std::vector<uint8_t>& bytes) {
  std::string out;
  for (uint8_t b : bytes) {
    if (b % 5 == 0 && !out.empty() && out.back() != ' ')
      out.push_back(' ');
    else
      out.push_back(Plain(b));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvin;
  fuzz::Input in(data, size);
  // 1. Any text: the pattern is what the quotes leave.
  const std::string text = in.Text(255);
  const std::string held = in.Text(255);
  Str255 pattern(held);
  TXT2STRI(Str255(text), pattern);
  size_t q1 = text.find('"');
  size_t q2 = text.rfind('"');
  std::string expect = q1 == std::string::npos ? held + text + "#1"
                                               : held + text.substr(0, q1) +
                                                     "#1" + text.substr(q2 + 1);
  if (expect.size() > 255) expect.resize(255);
  FUZZ_CHECK(pattern.view() == expect);

  // 2. Taught, then said: "before "word" after" recalls word from
  //    "before word after".
  std::string before = Words(in.Part(40));
  std::string word = Words(in.Part(20));
  std::string after = Words(in.Part(40));
  while (!word.empty() && word.back() == ' ') word.pop_back();
  if (word.find(' ') != std::string::npos) word.resize(word.find(' '));
  if (word.empty()) word = "w";
  while (!before.empty() && before.back() == ' ') before.pop_back();
  while (!after.empty() && after.back() == ' ') after.pop_back();
  if (!before.empty()) before += ' ';
  if (!after.empty() && after.front() != ' ') after = ' ' + after;
  const std::string sample = before + '"' + word + '"' + after;
  const std::string said = before + word + after;
  if (sample.size() > 99) return 0;
  Str255 taught;
  TXT2STRI(Str255(sample), taught);
  Str255 captured("stale");
  STRI2TXT(taught, Str255(said), captured);
  FUZZ_CHECK(captured.view() == word);

  // 3. Whatever the line, a capture never holds a blank, "?" or NUL.
  const std::string line = in.Rest(255);
  STRI2TXT(taught, Str255(line), captured);
  for (char c : captured.view()) FUZZ_CHECK(c != ' ' && c != '?' && c != '\0');

  // 4. LineFit against STRI2TXT, with the patterns a rule file keeps (98
  //    bytes at most) and the lines a turn has (99 at most): the plain fit,
  //    and each form of the record fit, with bytes past the pattern that
  //    must not matter, against PlaceOf and the similarity count too.
  const std::string cut = line.substr(0, 99);
  const LineFit::Form forms[] = {LineFit::Form::kBest,
                                 LineFit::Form::kOneByteAtATime,
                                 LineFit::Form::kMasksCountedSlowly};
  LineFit fits[3] = {LineFit(forms[0]), LineFit(forms[1]), LineFit(forms[2])};
  for (LineFit& fit : fits)
    fit.Load(reinterpret_cast<const uint8_t*>(cut.data()),
             static_cast<int>(cut.size()));
  for (const std::string& p :
       {std::string(taught.view()), text, held, said, cut}) {
    const std::string kept = p.substr(0, 98);
    const auto* bytes = reinterpret_cast<const uint8_t*>(kept.data());
    const int m = static_cast<int>(kept.size());
    Str255 defined;
    STRI2TXT(Str255(kept), Str255(cut), defined);
    int start = -1;
    const int n = fits[0].Fit(bytes, m, &start);
    FUZZ_CHECK(n == defined.length());
    if (n > 0)
      FUZZ_CHECK(cut.substr(static_cast<size_t>(start), n) == defined.view());
    const PatternPlace place = PlaceOf(Str255(kept));
    const int agreeing =
        PlainCountEqual(bytes, reinterpret_cast<const uint8_t*>(cut.data()),
                        std::min(m, static_cast<int>(cut.size())));
    // The bytes past the pattern: the rest of the text it came from.
    uint8_t padded[LineFit::kPatternReadAhead];
    for (size_t i = 0; i < sizeof padded; ++i)
      padded[i] = i < p.size() ? static_cast<uint8_t>(p[i]) : '1';
    for (const LineFit& fit : fits) {
      const RecordFit got = fit.FitRecord(padded, m);
      FUZZ_CHECK(got.length() == defined.length());
      if (got.length() > 0)
        FUZZ_CHECK(cut.substr(static_cast<size_t>(got.start()), got.length()) ==
                   defined.view());
      FUZZ_CHECK(got.place().starts == place.starts &&
                 got.place().at == place.at);
      FUZZ_CHECK(got.agreeing() == agreeing);
    }
  }
  return 0;
}
