#include "engine/process.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>
#include <utility>

#include "base/stop.h"
#include "engine/memory_lookup.h"
#include "engine/pattern.h"
#include "engine/pattern_fit.h"
#include "engine/recall_chain.h"
#include "engine/similarity.h"
#include "engine/similarity_count.h"
#include "screen/primitives.h"
#include "store/chunked_read.h"
#include "store/locks.h"
#include "store/rules.h"

namespace quorvin {
namespace {

// 1323 rules of 99 bytes: just under 128 KiB a read. A read's fixed cost
// is most of what a turn of a thousand rules spends above the copy: this
// many take it in one, and the chunk still sits in a core's second-level
// cache while it is scanned (a 256 KiB chunk measured no faster).
constexpr int32_t kChunkRules = 1323;

// The smallest match count with which a rule's score would beat best;
// scores grow with the count, so the scan compares counts, not scores. No
// count below from beats it (a count whose score is best itself, plus one).
int CountToBeat(const LineMatcher& line, double best, int from = 0) {
  // From a count that just beat the best, up: the next one is near.
  if (from > 0) {
    for (int c = from; c <= line.length(); ++c)
      if (SimilarityScore(c - line.blank_pairs(), line.length()) > best)
        return c;
    return line.length() + 1;
  }
  // Else by halving: the count is worked out again at every recall of a
  // chain.
  int low = 0;
  int high = line.length() + 1;  // the count is in [low, high]
  while (low < high) {
    const int mid = (low + high) / 2;
    if (SimilarityScore(mid - line.blank_pairs(), line.length()) > best)
      high = mid;
    else
      low = mid + 1;
  }
  return low;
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
    return ScoreCount(short_line_ ? line_->CountShort(text, text_length)
                                  : line_->Count(text, text_length),
                      kind, code);
  }
  // The same with the rule's count against the line already made.
  bool ScoreCount(int count, uint8_t kind, int16_t* code) {
    if (count < to_beat_) return false;
    best_ = SimilarityScore(count - line_->blank_pairs(), line_->length());
    to_beat_ = CountToBeat(*line_, best_, count + 1);
    if (best_ > GOODSIM && IsClassRule(kind)) {
      *code = ClassCode(kind);
      return true;
    }
    return false;
  }
  // The first rule of a chunk from first on, below end, that Score could
  // change anything for or that is a pattern rule: the rules before it
  // score below the best and need not be handed over one by one.
  int32_t NextToScore(const uint8_t* records, const uint8_t* kinds,
                      int32_t first, int32_t end) const {
    return line_->FirstReaching(records, kTransRecordSize, kinds, first, end,
                                kPatternRule, to_beat_);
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

// Pattern fitting: each pattern rule fitted to the line where the scan
// read it. The same pattern against the same line captures the same word,
// so each distinct pattern of the few last seen is fitted once a line (a
// copy of its text kept to tell it by; while every pattern is another, the
// patterns are fitted without looking), and a capture is fixed by where it
// starts in the line, so the words of one line are named to the memo once
// each, however many rules capture them.
class PatternFitter {
 public:
  PatternFitter(const ShortString<99>& line, RecallMemo* memo) : memo_(memo) {
    LineChanged(line);
  }

  // The pattern text fitted to the line: text is readable for
  // LineFit::kPatternReadAhead bytes and stays where it is until the next
  // Forget.
  RecordFit Fit(const uint8_t* text, int text_length) {
    // Where every pattern is another, the slots' hash, compare and copy
    // would be all they cost: after a run of misses the slots are passed
    // by for a while, then tried again.
    if (unslotted_ > 0) {
      --unslotted_;
      return fit_.FitRecord(text, text_length);
    }
    // Told by its first bytes and its length (the text is readable past
    // them): a pattern that is not the slot's is most often told by them
    // alone.
    uint64_t head;
    std::memcpy(&head, text, sizeof head);
    if (text_length < 8) head &= (uint64_t{1} << (8 * text_length)) - 1;
    Slot& slot = slots_[((head + static_cast<uint64_t>(text_length)) *
                         0x9e3779b97f4a7c15u) >>
                        60];
    if (slot.head == head && slot.length == text_length &&
        Same(text, slot.text, text_length)) {
      misses_ = 0;
      return slot.fit;
    }
    if (++misses_ == kMissesBeforeUnslotted) {
      misses_ = 0;
      unslotted_ = kUnslotted;
    }
    const RecordFit fit = fit_.FitRecord(text, text_length);
    slot.fit = fit;
    slot.head = head;
    slot.text = text;
    slot.length = text_length;
    return fit;
  }
  // The word a fit captured; empty when the line does not fit.
  const Str255& Word(const RecordFit& fit) {
    word_.Assign(fit_.line() + fit.start(), fit.length());
    return word_;
  }
  // The memo entry of the word a fit captured from the line, which fits.
  // The entries stay the memo's for the line until its next NewLine, which
  // the caller makes only with a new line.
  int Entry(const RecordFit& fit) {
    int16_t& entry = entry_at_[fit.start()];
    if (entry < 0) entry = static_cast<int16_t>(memo_->Want(Word(fit)));
    return entry;
  }

  // The line changed: every pattern is fitted to the new one.
  void LineChanged(const ShortString<99>& line) {
    fit_.Load(line.data(), line.length());
    std::fill(std::begin(entry_at_), std::end(entry_at_), int16_t{-1});
    Forget();
  }
  // The texts were read anew over the ones fitted so far.
  void Forget() {
    for (Slot& slot : slots_) slot.length = -1;
  }

 private:
  // A pattern fitted to the line: where its text is in the scan's buffer
  // (its length -1 when none is) and what its fit gave.
  struct Slot {
    uint64_t head = 0;  // its first 8 bytes, those past its length 0
    const uint8_t* text = nullptr;
    int length = -1;
    RecordFit fit;
  };
  static constexpr int kSlots = 16;  // the hash's top four bits
  // Misses in a row after which the next kUnslotted patterns are fitted
  // without the slots: a pattern that comes back meanwhile is only fitted
  // again, and the slots are tried for 32 of every 512 patterns.
  static constexpr int kMissesBeforeUnslotted = 32;
  static constexpr int kUnslotted = 480;

  static bool Same(const uint8_t* text, const uint8_t* kept, int length) {
#if defined(__SSE2__)
    return simd::SameBlocks(text, kept, length);
#else
    return std::memcmp(text, kept, static_cast<size_t>(length)) == 0;
#endif
  }

  LineFit fit_;
  RecallMemo* memo_;
  Str255 word_;
  // The memo entry of the word that starts at each place of the line, once
  // wanted; -1 before.
  int16_t entry_at_[LineFit::kMaxLength];
  Slot slots_[kSlots];
  int misses_ = 0;
  int unslotted_ = 0;  // patterns still to fit without the slots
};

// Room for a T made only when a turn first needs it: a turn that never
// does neither makes nor clears it (a PatternFitter is 6.5 KB).
template <typename T>
class Deferred {
 public:
  Deferred() = default;
  ~Deferred() {
    if (made_) get().~T();
  }
  Deferred(const Deferred&) = delete;
  Deferred& operator=(const Deferred&) = delete;

  template <typename... Args>
  T& Make(Args&&... args) {
    made_ = true;
    return *::new (static_cast<void*>(room_)) T(std::forward<Args>(args)...);
  }
  explicit operator bool() const { return made_; }
  T& operator*() { return get(); }
  T* operator->() { return &get(); }

 private:
  T& get() { return *std::launder(reinterpret_cast<T*>(room_)); }
  alignas(T) unsigned char room_[sizeof(T)];
  bool made_ = false;
};

// What the rules of one line did while they were fitted: for each memo
// entry, the first and last rule that captured its word and the best score
// right after the first was scored.
struct WordUse {
  int32_t first_rule;
  int32_t last_rule;
  double best_after_first;
};

// For each place a pattern fixes (its lines' word starts and where its
// capture starts), the last pattern rule of the scan that has it; -1 none.
// A changed line is looked up only at the places of the rules still to
// come. Filled the first time a pattern rule is met, so that a turn of
// class rules alone never touches it.
class PatternPlaces {
 public:
  static constexpr int kStarts = 64;
  static constexpr int kAt = 128;
  static_assert(kStarts > LineFit::kMaxPattern / 2 &&
                kAt > LineFit::kMaxPattern + 1);
  // Before the first Note.
  void Prepare() {
    for (auto& row : last_) std::fill(std::begin(row), std::end(row), -1);
    ready_ = true;
  }
  // place is a pattern's of at most LineFit::kMaxPattern bytes: under 50
  // word starts and a capture at 99 or before, so it is in the table
  // without a check (the masks only keep a faulty one inside it).
  void Note(const PatternPlace& place, int32_t rule) {
    assert(ready_ && place.starts >= 0 && place.starts < kStarts &&
           place.at >= 1 && place.at < kAt);
    last_[place.starts & (kStarts - 1)][place.at & (kAt - 1)] = rule;
  }
  // The last rule with starts and at, or -1.
  int32_t Last(int starts, int at) const {
    if (!ready_ || starts < 0 || starts >= kStarts || at < 1 || at >= kAt)
      return -1;
    return last_[starts][at];
  }

 private:
  bool ready_ = false;
  int32_t last_[kStarts][kAt];
};

// Reads rules first .. kinds_read - 1 a chunk at a time into texts, calls
// read() after each read, and hands each rule to rule(n, text, text_length,
// kind); false when a stop was requested or rule returned false. The class
// rules that would not raise scorer's best score are passed over without a
// call: rule would do nothing with them.
template <typename Read, typename Rule>
bool ForEachRule(FILESOBJECT& files, int32_t first, int32_t kinds_read,
                 const uint8_t* kinds, uint8_t* texts,
                 const ClassScorer& scorer, Read read, Rule rule) {
  while (first < kinds_read) {
    // The result no longer matters once a stop is requested; the caller
    // does not act on it.
    if (StopSignal() != 0) return false;
    const int32_t want = std::min(kChunkRules, kinds_read - first);
    uint8_t* const at = ReadPlace(files.TRANSFILE, first, texts);
    const int32_t got = ReadRecords(files.TRANSFILE, first, at, want);
    read();
    for (int32_t j = 0; j < got; ++j) {
      // A pattern rule is handed over at once: a run of them (20,000 in a
      // row, say) never enters the chunk loop only to leave it.
      if (kinds[first + j] != kPatternRule) {
        j = scorer.NextToScore(at, kinds + first, j, got);
        if (j == got) break;
      }
      const uint8_t* rec = at + j * kTransRecordSize;
      // The record keeps positions 1 to 98; a 99th character is not on
      // disk and so is no character at all.
      if (!rule(first + j, rec + 1, TextOf(rec, kTransRecordSize).length,
                kinds[first + j]))
        return false;
    }
    if (got < want) break;
    first += got;
  }
  return true;
}

// The rule scan from rule from on, the line having changed at the rule
// before it: each rule scored and each pattern rule fitted to the line as
// it is at its place, its word looked up at once. A chain of such changes
// would cost a pass over brain32.dat for each link; from the second change
// of the turn on, the links are looked up in a table over one read of the
// file (RecallChain).
int16_t FollowChain(ShortString<99>& line, FILESOBJECT& files, int16_t code,
                    int32_t from, LineMatcher& scan, ClassScorer& scorer,
                    PatternFitter& fitter, RecallMemo& memo,
                    const PatternPlaces& places, const uint8_t* kinds,
                    int32_t kinds_read, uint8_t* texts) {
  RecallChain chain;
  bool stopped = false;
  // Which memo entries were searched for the line as it is now.
  bool searched[RecallMemo::kWords];
  // Until there is a table: the words the rules after rule `after` can
  // capture from the line, searched in one pass.
  auto search_line = [&](int32_t after) {
    memo.NewLine();
    std::fill(std::begin(searched), std::end(searched), false);
    int starts = 0;
    for (int i = 1; i < line.length(); ++i) starts += line.at(i) == ' ';
    bool any = false;
    Str255 word;
    for (int at = 1; at <= line.length(); ++at) {
      if (places.Last(starts, at) <= after) continue;
      word.Clear();
      for (int i = at; i <= line.length(); ++i) {
        const uint8_t c = line.at(i);
        if (c == ' ' || c == '?' || c == 0) break;
        word.Append(c);
      }
      if (word.empty()) continue;
      searched[memo.Want(word)] = true;
      any = true;
    }
    if (any && !memo.Search(files.BRAINFILE)) stopped = true;
  };
  search_line(from - 1);
  if (stopped) return code;
  int changes = 1;
  ShortString<99> recalled;
  const bool done = ForEachRule(
      files, from, kinds_read, kinds, texts, scorer, [&] { fitter.Forget(); },
      [&](int32_t n, const uint8_t* text, int text_length, uint8_t kind) {
        if (kind != kPatternRule) {
          scorer.Score(text, text_length, kind, &code);
          return true;
        }
        const RecordFit fit = fitter.Fit(text, text_length);
        scorer.ScoreCount(fit.agreeing(), kind, &code);
        if (fit.length() == 0) return true;
        const Str255& word = fitter.Word(fit);
        int16_t answer;
        const uint8_t* record = nullptr;
        if (chain.built()) {
          answer = chain.Find(word.data(), word.length(), &record);
          if (answer == RecallChain::kUnknown) {
            // The table had no room for the older records: the word is
            // searched by itself (the memo serves no line any more).
            memo.NewLine();
            const int k = memo.Want(word);
            if (!memo.Search(files.BRAINFILE)) return false;
            answer = memo.answer(k);
            record = answer >= 0 ? memo.record(k) : nullptr;
          }
        } else {
          const int k = memo.Want(word);
          if (!searched[k]) {
            // A word the places did not foresee.
            searched[k] = true;
            if (!memo.Search(files.BRAINFILE)) return false;
          }
          answer = memo.answer(k);
          record = memo.record(k);
        }
        if (answer < 0 || record == nullptr) return true;
        uint8_t length = 0;
        DecodeRecord(record, kBrainRecordSize, &length, recalled.mutable_data(),
                     99, 99);
        recalled.SetLength(length);
        code = kReplyReady;
        if (recalled == line) return true;
        line = recalled;
        scan.Load(line.data(), line.length());
        scorer.LineChanged();
        fitter.LineChanged(line);
        if (++changes == 2 && !chain.Build(files.BRAINFILE) &&
            StopSignal() != 0)
          return false;
        if (!chain.built()) {
          search_line(n);
          if (stopped) return false;
        }
        return true;
      });
  (void)done;
  return code;
}

// The scan of every rule that has its kind among the kinds_read in kinds;
// returns the action code.
//
// While the line stays the same the rules are scored and fitted to it from
// the first rule to the end, and the words they capture are searched in
// one pass; then the first rule whose word was found in a record other
// than the line itself is where the line changes. The rules before it did
// all they would have done with the line as it was, and the scan goes on
// after it with the new line (FollowChain). A record equal to the line
// changes nothing but the action code.
int16_t ScanRules(ShortString<99>& line, FILESOBJECT& files, int16_t code,
                  LineMatcher& scan, const uint8_t* kinds, int32_t kinds_read) {
  constexpr size_t kTextBytes = size_t{kChunkRules} * kTransRecordSize;
  // The fit reads no further past a text than the count does.
  static_assert(LineFit::kPatternReadAhead <= LineMatcher::kReadAhead);
  alignas(64) uint8_t texts[kTextBytes + kReadSlack + LineMatcher::kReadAhead];
  std::memset(texts + kTextBytes, 0, kReadSlack + LineMatcher::kReadAhead);
  ClassScorer scorer(&scan);
  RecallMemo memo;
  // Made at the first pattern rule, with the uses of its words: a turn of
  // class rules alone never touches them.
  Deferred<PatternFitter> fitter;
  PatternPlaces places;
  WordUse uses[RecallMemo::kWords];

  memo.NewLine();
  int16_t line_code = code;
  int32_t last_set = -1;  // the last rule that set line_code
  bool any_word = false;
  // A rule counts only when both halves of it are on disk: no text past the
  // last kind is read.
  if (!ForEachRule(
          files, 0, kinds_read, kinds, texts, scorer,
          [&] {
            if (fitter) fitter->Forget();
          },
          [&](int32_t n, const uint8_t* text, int text_length, uint8_t kind) {
            if (kind != kPatternRule) {
              if (scorer.Score(text, text_length, kind, &line_code))
                last_set = n;
              return true;
            }
            if (!fitter) {
              fitter.Make(line, &memo);
              for (WordUse& u : uses) u.first_rule = -1;
              places.Prepare();
            }
            const RecordFit fit = fitter->Fit(text, text_length);
            // A pattern rule takes part in the best score, and never sets
            // the code by it.
            scorer.ScoreCount(fit.agreeing(), kind, &line_code);
            places.Note(fit.place(), n);
            if (fit.length() == 0) return true;
            WordUse& u = uses[fitter->Entry(fit)];
            if (u.first_rule < 0) {
              u.first_rule = n;
              u.best_after_first = scorer.best();
            }
            u.last_rule = n;
            any_word = true;
            return true;
          }))
    return code;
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
  line = next_line;
  scorer.SetBest(uses[changes_at].best_after_first);
  scan.Load(line.data(), line.length());
  scorer.LineChanged();
  fitter->LineChanged(line);
  return FollowChain(line, files, kReplyReady, uses[changes_at].first_rule + 1,
                     scan, scorer, *fitter, memo, places, kinds, kinds_read,
                     texts);
}

}  // namespace

int16_t PROCESS(ShortString<99>& line, FILESOBJECT& files, Console& con,
                ScreenPos pattern_at) {
  int16_t code = RunCommand(line, files, con, pattern_at);

  // The rule pair's pass lock (store/locks.h), held for the whole scan.
  PassLock rules_lock(files.TRANSFILE, LockMode::kShared,
                      /*may_recover=*/true);
  if (!rules_lock.held() || StopSignal() != 0) return code;
  FollowGuarded(files, kTransFile, rules_lock);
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
