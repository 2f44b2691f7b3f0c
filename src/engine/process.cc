#include "engine/process.h"

#include <algorithm>
#include <cstring>

#include "engine/memory_lookup.h"
#include "engine/pattern.h"
#include "engine/similarity.h"
#include "screen/primitives.h"
#include "store/rules.h"

namespace quorvin {
namespace {

// 661 rules of 99 bytes: just under 64 KiB a read.
constexpr int32_t kChunkRules = 661;

// The smallest match count with which a rule's score would beat best;
// scores grow with the count, so the scan compares counts, not scores.
int CountToBeat(const LineMatcher& line, double best) {
  for (int c = 0; c <= line.length(); ++c)
    if (SimilarityScore(c - line.blank_pairs(), line.length()) > best) return c;
  return line.length() + 1;
}

// Carries out a command line; returns its action code, or 0 for no command.
int16_t RunCommand(ShortString<99>& line, FILESOBJECT& files, Console& con,
                   ScreenPos pattern_at, int16_t next_rule) {
  if (line.length() < 2 || line.at(1) != '#') return kNothing;
  const uint8_t c = line.at(2);
  if (c >= '1' && c <= '5') {
    PUTREC(files.TALKFILE, static_cast<int16_t>(c - '1'),
           line.Sub(3, line.length()));
    return kReplyEdited;
  }
  const RuleKindInfo* taught = KindByLetter(c);
  if (taught == nullptr) return kNothing;
  RULESOBJECT rule;
  if (taught->kind != kPatternRule) {
    rule.TEXT = line.Sub(3, line.length());
    rule.KIND = taught->kind;
    PUTREC(files, next_rule, rule);
    return taught->code;
  }
  line = line.Sub(3, line.length());
  TXT2STRI(Str255(line), rule.TEXT);
  QBLOCATE(con, pattern_at);
  con.Write(rule.TEXT.data(), rule.TEXT.length());
  rule.KIND = kPatternRule;
  PUTREC(files, next_rule, rule);
  return taught->code;
}

}  // namespace

int16_t PROCESS(ShortString<99>& line, FILESOBJECT& files, Console& con,
                ScreenPos pattern_at) {
  const int16_t next_rule = LASTREC(files, 1);
  int16_t code = RunCommand(line, files, con, pattern_at, next_rule);

  constexpr size_t kTextBytes = size_t{kChunkRules} * kTransRecordSize;
  alignas(64) uint8_t texts[kTextBytes + LineMatcher::kReadAhead];
  // All the kinds fit in one read (one byte a rule), taken after any rule
  // this line taught.
  uint8_t kinds[kMaxRecords];
  const int32_t kinds_read =
      ReadRecords(files.TRANHFILE, 0, kinds, kMaxRecords);
  std::memset(texts + kTextBytes, 0, LineMatcher::kReadAhead);
  LineMatcher scan;
  scan.Load(line.data(), line.length());
  double best = 0.0;
  int to_beat = CountToBeat(scan, best);

  for (int32_t first = 0;;) {
    const int32_t got = ReadRecords(files.TRANSFILE, first, texts, kChunkRules);
    if (got == 0) break;
    // A rule counts only when both halves of it are on disk.
    const int32_t rules = std::clamp(kinds_read - first, 0, got);
    for (int32_t j = 0; j < rules; ++j) {
      const uint8_t* rec = texts + j * kTransRecordSize;
      const uint8_t kind = kinds[first + j];
      // The record keeps positions 1 to 98; a 99th character is not on disk
      // and so is no character at all.
      const int text_length = std::min<int>(rec[0], kTransRecordSize - 1);
      const int count = scan.Count(rec + 1, text_length);
      if (count >= to_beat) {
        best = SimilarityScore(count - scan.blank_pairs(), scan.length());
        to_beat = CountToBeat(scan, best);
        if (best > GOODSIM && IsClassRule(kind)) code = ClassCode(kind);
      }
      if (kind == kPatternRule) {
        Str255 pattern;
        pattern.Assign(rec + 1, text_length);
        Str255 captured;
        STRI2TXT(pattern, Str255(line), captured);
        const int16_t found =
            captured.empty() ? -1 : FINDIT(captured, 0, files.BRAINFILE);
        if (found >= 0) {
          GETREC(files.BRAINFILE, found, line);
          code = kReplyReady;
          // The rules after a recall are compared with the recalled line.
          scan.Load(line.data(), line.length());
          to_beat = CountToBeat(scan, best);
        }
      }
    }
    if (rules < got || got < kChunkRules) break;
    first += got;
  }
  return code;
}

}  // namespace quorvin
