#include "engine/process.h"

#include <algorithm>
#include <cstring>

#include "base/stop.h"
#include "engine/memory_lookup.h"
#include "engine/pattern.h"
#include "engine/pattern_fit.h"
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
  // score raises it, and a class rule that does so above GOODSIM sets
  // *code; true when it did.
  bool Score(const uint8_t* text, int text_length, uint8_t kind,
             int16_t* code) {
    // A line that fits one block has its own, cheaper count; the branch
    // changes only at a recall.
    const int count = short_line_ ? line_->CountShort(text, text_length)
                                  : line_->Count(text, text_length);
    if (count < to_beat_) return false;
    best_ = SimilarityScore(count - line_->blank_pairs(), line_->length());
    to_beat_ = CountToBeat(*line_, best_);
    if (best_ > GOODSIM && IsClassRule(kind)) {
      *code = ClassCode(kind);
      return true;
    }
    return false;
  }
  double best() const { return best_; }
  // Goes back to the best score the scan had at an earlier rule.
  void SetBest(double best) { best_ = best; }

 private:
  const LineMatcher* line_;
  double best_ = 0.0;
  int to_beat_ = 0;
  bool short_line_ = false;
};

// Pattern fitting: each pattern rule fitted to the line as the fit takes
// it. The same pattern against the same line captures the same word, so
// each distinct pattern (of the few last seen) is fitted once a line, and
// its word named to the memo once.
class PatternFitter {
 public:
  PatternFitter(const ShortString<99>& line, RecallMemo* memo) : memo_(memo) {
    fit_.Load(line.data(), line.length());
  }

  // The memo entry of the word the pattern text captures from the line;
  // -1 when the line does not fit.
  int Fit(const uint8_t* text, int text_length) {
    // Runs of one pattern are common: the last one is asked first.
    if (last_ != nullptr && last_->line == line_count_ &&
        last_->length == text_length &&
        std::memcmp(last_->text, text, text_length) == 0)
      return last_->entry;
    unsigned h = static_cast<unsigned>(text_length) * 31u;
    if (text_length > 0)
      h += text[0] * 7u + text[text_length - 1] * 13u + text[text_length / 2];
    Slot& slot = slots_[h % kSlots];
    last_ = &slot;
    if (slot.line == line_count_ && slot.length == text_length &&
        std::memcmp(slot.text, text, text_length) == 0)
      return slot.entry;
    // What STRI2TXT would capture, without building its strings.
    int start = 0;
    const int captured = fit_.Fit(text, text_length, &start);
    slot.line = line_count_;
    slot.length = static_cast<uint8_t>(text_length);
    std::memcpy(slot.text, text, text_length);
    if (captured > 0) captured_.Assign(fit_.line() + start, captured);
    slot.entry = captured == 0 ? -1 : memo_->Want(captured_);
    return slot.entry;
  }

  // The line changed: every pattern is fitted to the new one.
  void LineChanged(const ShortString<99>& line) {
    fit_.Load(line.data(), line.length());
    ++line_count_;
  }

 private:
  static constexpr int kSlots = 16;
  struct Slot {
    uint32_t line = 0;  // the line_count_ it was fitted for; 0 none
    uint8_t length = 0;
    uint8_t text[kTransRecordSize];
    int entry = -1;
  };
  LineFit fit_;
  RecallMemo* memo_;
  Str255 captured_;
  uint32_t line_count_ = 1;
  Slot slots_[kSlots];
  const Slot* last_ = nullptr;
};

// What the rules of one line did while they were fitted: for each memo
// entry, the first and last rule that captured its word and the best score
// right after the first was scored.
struct WordUse {
  int32_t first_rule;
  int32_t last_rule;
  double best_after_first;
};

// The scan of every rule that has its kind among the kinds_read in kinds;
// returns the action code.
//
// The rules are taken one line at a time. While the line stays the same
// the rules are scored and fitted to it from the current rule to the end,
// and the words they capture are searched in one pass; then the first rule
// whose word was found in a record other than the line itself is where the
// line changes. The rules before it did all they would have done with the
// line as it was, and the scan goes on after it with the new line. A
// record equal to the line changes nothing but the action code.
int16_t ScanRules(ShortString<99>& line, FILESOBJECT& files, int16_t code,
                  LineMatcher& scan, const uint8_t* kinds, int32_t kinds_read) {
  constexpr size_t kTextBytes = size_t{kChunkRules} * kTransRecordSize;
  alignas(64) uint8_t texts[kTextBytes + kReadSlack + LineMatcher::kReadAhead];
  std::memset(texts + kTextBytes, 0, kReadSlack + LineMatcher::kReadAhead);
  ClassScorer scorer(&scan);
  RecallMemo memo;
  PatternFitter fitter(line, &memo);
  WordUse uses[RecallMemo::kWords];

  // A rule counts only when both halves of it are on disk: no text past the
  // last kind is read.
  for (int32_t from = 0; from < kinds_read;) {
    memo.NewLine();
    for (WordUse& u : uses) u.first_rule = -1;
    int16_t line_code = code;
    int32_t last_set = -1;  // the last rule that set line_code
    bool any_word = false;
    for (int32_t first = from; first < kinds_read;) {
      // The result no longer matters once a stop is requested; the caller
      // does not act on it.
      if (StopSignal() != 0) return code;
      const int32_t want = std::min(kChunkRules, kinds_read - first);
      uint8_t* const at = ReadPlace(files.TRANSFILE, first, texts);
      const int32_t got = ReadRecords(files.TRANSFILE, first, at, want);
      for (int32_t j = 0; j < got; ++j) {
        const uint8_t* rec = at + j * kTransRecordSize;
        const uint8_t kind = kinds[first + j];
        // The record keeps positions 1 to 98; a 99th character is not on
        // disk and so is no character at all.
        const int text_length = TextOf(rec, kTransRecordSize).length;
        if (scorer.Score(rec + 1, text_length, kind, &line_code))
          last_set = first + j;
        if (kind != kPatternRule) continue;
        const int entry = fitter.Fit(rec + 1, text_length);
        if (entry < 0) continue;
        WordUse& u = uses[entry];
        if (u.first_rule < 0) {
          u.first_rule = first + j;
          u.best_after_first = scorer.best();
        }
        u.last_rule = first + j;
        any_word = true;
      }
      if (got < want) break;
      first += got;
    }
    if (!any_word) return line_code;
    if (!memo.Search(files.BRAINFILE)) return code;

    // Where the line changes, and the last recall that gave it back as it
    // was.
    int changes_at = -1;
    int32_t last_recall = -1;
    ShortString<99> recalled;
    ShortString<99> next_line;
    for (int k = 0; k < RecallMemo::kWords; ++k) {
      const WordUse& u = uses[k];
      if (u.first_rule < 0 || memo.answer(k) < 0) continue;
      uint8_t length = 0;
      DecodeRecord(memo.record(k), kBrainRecordSize, &length,
                   recalled.mutable_data(), 99, 99);
      recalled.SetLength(length);
      if (recalled == line) {
        last_recall = std::max(last_recall, u.last_rule);
      } else if (changes_at < 0 || u.first_rule < uses[changes_at].first_rule) {
        changes_at = k;
        next_line = recalled;
      }
    }
    // A rule's score comes before its recall.
    if (changes_at < 0)
      return last_recall >= 0 && last_recall >= last_set
                 ? static_cast<int16_t>(kReplyReady)
                 : line_code;
    // The rules after the change are compared with the recalled line.
    code = kReplyReady;
    line = next_line;
    scorer.SetBest(uses[changes_at].best_after_first);
    scan.Load(line.data(), line.length());
    scorer.LineChanged();
    fitter.LineChanged(line);
    from = uses[changes_at].first_rule + 1;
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
