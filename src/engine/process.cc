#include "engine/process.h"

#include <algorithm>
#include <cstring>

#include "base/stop.h"
#include "engine/memory_lookup.h"
#include "engine/pattern.h"
#include "engine/similarity.h"
#include "engine/similarity_count.h"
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

// Class scoring: the best score of the scan so far and the match count a
// rule needs to beat it, for the line as it is now. The best score carries
// over a recall; the count to beat is worked out again for the new line.
class ClassScorer {
 public:
  explicit ClassScorer(const LineMatcher* line) : line_(line) { LineChanged(); }

  // The line was loaded anew.
  void LineChanged() {
    short_line_ = line_->length() <= LineMatcher::kShortLength;
    to_beat_ = CountToBeat(*line_, best_);
  }

  // Scores one rule's text against the line: a rule that beats the best
  // score raises it, and a class rule that does so above GOODSIM sets *code.
  void Score(const uint8_t* text, int text_length, uint8_t kind,
             int16_t* code) {
    // A line that fits one block has its own, cheaper count; the branch
    // changes only at a recall.
    const int count = short_line_ ? line_->CountShort(text, text_length)
                                  : line_->Count(text, text_length);
    if (count < to_beat_) return;
    best_ = SimilarityScore(count - line_->blank_pairs(), line_->length());
    to_beat_ = CountToBeat(*line_, best_);
    if (best_ > GOODSIM && IsClassRule(kind)) *code = ClassCode(kind);
  }

 private:
  const LineMatcher* line_;
  double best_ = 0.0;
  int to_beat_ = 0;
  bool short_line_ = false;
};

// Pattern fitting: each pattern rule fitted to the line as the fit takes
// it. The same pattern against the same line captures the same word, so a
// run of equal patterns is fitted once.
class PatternFitter {
 public:
  explicit PatternFitter(const ShortString<99>& line) : line_(line) {}

  // Fits the pattern text to the line, unless it is the pattern last fitted
  // to this line; true when it was fitted now. captured() then holds the
  // word, empty when the line does not fit.
  bool Fit(const uint8_t* text, int text_length) {
    if (fitted_ && pattern_.length() == text_length &&
        std::memcmp(pattern_.data(), text, text_length) == 0)
      return false;
    pattern_.Assign(text, text_length);
    STRI2TXT(pattern_, line_, captured_);
    fitted_ = true;
    return true;
  }
  const Str255& captured() const { return captured_; }

  // The line changed: the next pattern is fitted to the new one.
  void LineChanged(const ShortString<99>& line) {
    line_ = line;
    fitted_ = false;
  }

 private:
  Str255 line_;
  Str255 pattern_;
  Str255 captured_;
  bool fitted_ = false;
};

// Recall: a captured word searched in brain32.dat through the call's memo,
// and the record found put in place of the line.
class Recaller {
 public:
  enum Outcome { kNoRecall, kRecalled, kStopped };

  explicit Recaller(DataFile* brain) : brain_(brain) {}

  // A new chunk of rules: brain32.dat is asked whether it changed once for
  // each chunk, at the first reuse of an answer in it, and a word that
  // missed in the last chunk is searched again.
  void NewChunk() {
    memo_.Recheck();
    missed_ = false;
  }
  // A word was captured anew; the last miss says nothing about it.
  void NewWord() { missed_ = false; }

  // Looks word up; when a record holds it, line becomes that record.
  // kStopped when a stop was requested during the search.
  Outcome Recall(const Str255& word, ShortString<99>& line) {
    if (word.empty() || missed_) return kNoRecall;
    const uint8_t* record = nullptr;
    const int16_t found = FINDIT(word, 0, *brain_, &memo_, &record);
    if (StopSignal() != 0) return kStopped;
    if (found < 0) {
      missed_ = true;
      return kNoRecall;
    }
    // The record as the search read it, under the lock, is the one that
    // holds the word; reading it again would only cost a read.
    if (record != nullptr) {
      uint8_t length = static_cast<uint8_t>(line.length());
      DecodeRecord(record, kBrainRecordSize, &length, line.mutable_data(), 99,
                   99);
      line.SetLength(length);
    } else {
      GETREC(*brain_, found, line);
    }
    return kRecalled;
  }

 private:
  DataFile* brain_;
  RecallMemo memo_;
  // The word captured now was searched in this chunk of rules and no record
  // holds it: the memo would only say so again.
  bool missed_ = false;
};

// The scan of every rule that has its kind among the kinds_read in kinds;
// returns the action code.
int16_t ScanRules(ShortString<99>& line, FILESOBJECT& files, int16_t code,
                  LineMatcher& scan, const uint8_t* kinds, int32_t kinds_read) {
  constexpr size_t kTextBytes = size_t{kChunkRules} * kTransRecordSize;
  alignas(64) uint8_t texts[kTextBytes + kReadSlack + LineMatcher::kReadAhead];
  std::memset(texts + kTextBytes, 0, kReadSlack + LineMatcher::kReadAhead);
  ClassScorer scorer(&scan);
  PatternFitter fitter(line);
  Recaller recaller(&files.BRAINFILE);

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
    recaller.NewChunk();
    for (int32_t j = 0; j < got; ++j) {
      const uint8_t* rec = at + j * kTransRecordSize;
      const uint8_t kind = kinds[first + j];
      // The record keeps positions 1 to 98; a 99th character is not on disk
      // and so is no character at all.
      const int text_length = TextOf(rec, kTransRecordSize).length;
      scorer.Score(rec + 1, text_length, kind, &code);
      if (kind != kPatternRule) continue;
      if (fitter.Fit(rec + 1, text_length)) recaller.NewWord();
      switch (recaller.Recall(fitter.captured(), line)) {
        case Recaller::kNoRecall:
          break;
        case Recaller::kStopped:
          return code;
        case Recaller::kRecalled:
          code = kReplyReady;
          // The rules after a recall are compared with the recalled line.
          scan.Load(line.data(), line.length());
          scorer.LineChanged();
          fitter.LineChanged(line);
          break;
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
  FollowName(files.TRANHFILE);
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
