#include "engine/process.h"

#include <algorithm>
#include <cstring>

#include "base/stop.h"
#include "engine/memory_lookup.h"
#include "engine/pattern.h"
#include "engine/similarity.h"
#include "screen/primitives.h"
#include "store/chunked_read.h"
#include "store/pass_lock.h"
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
// A taught rule is appended: counted and written in one step, so it becomes
// the rule number the count on entry gave unless another running copy
// appended meanwhile.
int16_t RunCommand(ShortString<99>& line, FILESOBJECT& files, Console& con,
                   ScreenPos pattern_at) {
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
    AppendRule(files, rule);
    return taught->code;
  }
  line = line.Sub(3, line.length());
  TXT2STRI(Str255(line), rule.TEXT);
  QBLOCATE(con, pattern_at);
  con.Write(rule.TEXT.data(), rule.TEXT.length());
  rule.KIND = kPatternRule;
  AppendRule(files, rule);
  return taught->code;
}

// The scan of every rule that has its kind among the kinds_read in kinds;
// returns the action code.
int16_t ScanRules(ShortString<99>& line, FILESOBJECT& files, int16_t code,
                  LineMatcher& scan, const uint8_t* kinds, int32_t kinds_read) {
  constexpr size_t kTextBytes = size_t{kChunkRules} * kTransRecordSize;
  alignas(64) uint8_t texts[kTextBytes + kReadSlack + LineMatcher::kReadAhead];
  std::memset(texts + kTextBytes, 0, kReadSlack + LineMatcher::kReadAhead);
  RecallMemo memo;
  // The line as the pattern fit takes it, and the last pattern fitted to it
  // with the word it captured: the same pattern against the same line
  // captures the same word, so a run of equal patterns is fitted once.
  Str255 fit_line(line);
  Str255 pattern;
  Str255 captured;
  bool fitted = false;
  // The word captured now was searched in this chunk of rules and no record
  // holds it: the memo would only say so again.
  bool missed = false;
  bool short_line = scan.length() <= LineMatcher::kShortLength;
  double best = 0.0;
  int to_beat = CountToBeat(scan, best);

  // A rule counts only when both halves of it are on disk: no text past the
  // last kind is read.
  for (int32_t first = 0; first < kinds_read;) {
    // The result no longer matters once a stop is requested; the caller
    // does not act on it.
    if (StopSignal() != 0) return code;
    const int32_t want = std::min(kChunkRules, kinds_read - first);
    uint8_t* const at = ReadPlace(files.TRANSFILE, first, texts);
    const int32_t got = ReadRecords(files.TRANSFILE, first, at, want);
    if (got == 0) break;
    // brain32.dat is asked whether it changed once for each chunk of
    // rules, at the first reuse of an answer in it.
    memo.Recheck();
    missed = false;
    for (int32_t j = 0; j < got; ++j) {
      const uint8_t* rec = at + j * kTransRecordSize;
      const uint8_t kind = kinds[first + j];
      // The record keeps positions 1 to 98; a 99th character is not on disk
      // and so is no character at all.
      const int text_length = TextOf(rec, kTransRecordSize).length;
      // A line that fits one block has its own, cheaper count; the branch
      // changes only at a recall.
      const int count = short_line ? scan.CountShort(rec + 1, text_length)
                                   : scan.Count(rec + 1, text_length);
      if (count >= to_beat) {
        best = SimilarityScore(count - scan.blank_pairs(), scan.length());
        to_beat = CountToBeat(scan, best);
        if (best > GOODSIM && IsClassRule(kind)) code = ClassCode(kind);
      }
      if (kind == kPatternRule) {
        if (!fitted || pattern.length() != text_length ||
            std::memcmp(pattern.data(), rec + 1, text_length) != 0) {
          pattern.Assign(rec + 1, text_length);
          STRI2TXT(pattern, fit_line, captured);
          fitted = true;
          missed = false;
        }
        if (captured.empty() || missed) continue;
        const uint8_t* record = nullptr;
        const int16_t found =
            FINDIT(captured, 0, files.BRAINFILE, &memo, &record);
        if (StopSignal() != 0) return code;
        if (found < 0) {
          missed = true;
          continue;
        }
        // The record as the search read it, under the lock, is the one that
        // holds the word; reading it again would only cost a read.
        if (record != nullptr) {
          uint8_t length = static_cast<uint8_t>(line.length());
          DecodeRecord(record, kBrainRecordSize, &length, line.mutable_data(),
                       99, 99);
          line.SetLength(length);
        } else {
          GETREC(files.BRAINFILE, found, line);
        }
        code = kReplyReady;
        // The rules after a recall are compared with the recalled line.
        scan.Load(line.data(), line.length());
        fit_line = line;
        fitted = false;
        short_line = scan.length() <= LineMatcher::kShortLength;
        to_beat = CountToBeat(scan, best);
      }
    }
    if (got < want) break;
    first += got;
  }
  return code;
}

}  // namespace

int16_t PROCESS(ShortString<99>& line, FILESOBJECT& files, Console& con,
                ScreenPos pattern_at) {
  int16_t code = RunCommand(line, files, con, pattern_at);

  // trans32.dat's lock guards both rule files: held for the whole scan, the
  // pass sees every rule as it was before or after another process's write.
  PassLock rules_lock(files.TRANSFILE, PassLock::kShared,
                      /*may_recover=*/true);
  if (!rules_lock.held() || StopSignal() != 0) return code;
  // All the kinds in one read (one byte a rule), taken after any rule this
  // line taught; the texts are read until they or the kinds end, so no count
  // of the rules is needed.
  uint8_t kinds[kMaxRecords];
  const int32_t kinds_read =
      ReadRecords(files.TRANHFILE, 0, kinds, kMaxRecords);
  LineMatcher scan;
  scan.Load(line.data(), line.length());
  return ScanRules(line, files, code, scan, kinds, kinds_read);
}

}  // namespace quorvin
