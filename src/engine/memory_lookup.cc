#include "engine/memory_lookup.h"

#include <algorithm>
#include <cstring>

#include "base/stop.h"
#include "engine/word_search.h"
#include "store/chunked_read.h"
#include "store/locks.h"

namespace quorvin {
namespace {

// A backward pass reads 257 records first (just under 64 KiB), so that a
// word among the latest lines costs little, then 1028 at a time (just under
// 256 KiB): a read costs about what copying 20 KiB more does, and a whole
// pass then makes a quarter of the reads.
constexpr int32_t kFirstChunkRecords = 257;
constexpr int32_t kChunkRecords = 4 * kFirstChunkRecords;
constexpr size_t kChunkBytes = size_t{kChunkRecords} * kBrainRecordSize;
// What the word searches may read past the records and before them.
constexpr size_t kReadAhead =
    std::max<size_t>(WordFinder::kReadAhead, WordSetFinder::kReadAhead);
static_assert(WordSetFinder::kReadBefore <= 1,
              "a record's length byte is all there is before its text");

// Reads records start .. end-1 at their place in buf (kChunkBytes +
// kReadSlack + kReadAhead bytes), and zeroes what a search may read past
// them; returns where they are and how many whole ones came.
uint8_t* ReadChunk(DataFile& brain, int32_t start, int32_t end, uint8_t* buf,
                   int32_t* got) {
  uint8_t* const at = ReadPlace(brain, start, buf);
  *got = ReadRecords(brain, start, at, end - start);
  std::memset(at + size_t(*got) * kBrainRecordSize, 0, kReadAhead);
  return at;
}

// Whether text[0 .. n-1] holds word[0 .. m-1] followed by a blank or by
// its end: every place, one byte at a time.
bool PlainHolds(const uint8_t* text, int n, const uint8_t* word, int m) {
  for (int i = 0; i + m <= n; ++i) {
    int k = 0;
    while (k < m && text[i + k] == word[k]) ++k;
    if (k == m && (i + m == n || text[i + m] == ' ')) return true;
  }
  return false;
}

}  // namespace

RecallMemo::Entry* RecallMemo::Take() {
  if (used_ < kWords) return &entries_[used_++];
  // More distinct words than entries: the oldest answer goes. A word
  // missing here is only searched again, never answered wrong; a word of
  // the current line keeps its entry, and a line has fewer words than
  // there are entries.
  for (;;) {
    Entry* e = &entries_[next_];
    next_ = (next_ + 1) % kWords;
    if (e->line != line_) return e;
  }
}

int RecallMemo::Want(const Str255& word) {
  for (int k = 0; k < used_; ++k) {
    Entry& e = entries_[k];
    if (e.wanted && e.length == word.length() &&
        std::memcmp(e.chars, word.data(), e.length) == 0) {
      e.line = line_;
      return k;
    }
  }
  Entry* e = Take();
  e->answer = -1;
  e->wanted = true;
  e->pending = true;
  e->line = line_;
  e->length = static_cast<uint8_t>(word.length());
  std::memcpy(e->chars, word.data(), e->length);
  return static_cast<int>(e - entries_);
}

bool RecallMemo::Search(DataFile& brain) {
  int pending = 0;
  bool reused = false;
  for (int k = 0; k < used_; ++k) {
    if (entries_[k].line != line_) continue;
    if (entries_[k].pending)
      ++pending;
    else
      reused = true;
  }
  // The words of this line searched again, the answers of earlier lines
  // forgotten: the file is not the one they were found in.
  auto forget = [&] {
    for (int k = 0; k < used_; ++k) {
      Entry& e = entries_[k];
      if (e.line == line_) {
        pending += !e.pending;
        e.pending = true;
      } else {
        e.wanted = false;  // never wanted again
        e.line = 0;
      }
    }
    reused = false;
  };
  if (pending == 0) {
    if (!reused || checked_) return true;
    // Every word has an answer from an earlier line: one question of the
    // file tells whether they still hold.
    FileIdentity now;
    if (brain.file->Identity(&now) && now == id_) {
      checked_ = true;
      return true;
    }
    forget();
  }
  auto miss_all = [&] {
    for (int k = 0; k < used_; ++k) {
      if (!entries_[k].pending) continue;
      entries_[k].pending = false;
      entries_[k].answer = -1;
    }
    // Not found in a file whose identity is unknown: not kept for later.
    checked_ = false;
    id_ = FileIdentity{};
  };
  if (!brain.usable() || brain.record_size != kBrainRecordSize) {
    miss_all();
    return true;
  }

  // Within the rule scan's lock: a journal found here cannot be rolled
  // back from inside it, and is only read around.
  PassLock lock(brain, LockMode::kShared, /*may_recover=*/false);
  if (StopSignal() != 0) return false;
  if (!lock.held()) {
    miss_all();
    return true;
  }
  // Taken under the lock: that is the state this pass reads, and the state
  // the answers kept are valid for for the rest of the call.
  FileIdentity id;
  const bool known = brain.file->Identity(&id);
  if (!known) id.size = brain.file->Size();
  if (reused && !(known && id == id_)) forget();
  if (known) {
    id_ = id;
    checked_ = true;
  } else {
    id_ = FileIdentity{};
    checked_ = false;
  }
  const int32_t whole = WholeRecordsIn(brain, id.size);

  WordSetFinder finder;
  int only = -1;
  for (int k = 0; k < used_; ++k) {
    Entry& e = entries_[k];
    if (!e.pending) continue;
    e.answer = -1;
    finder.Add(e.chars, e.length, k);
    only = k;
  }
  // One word alone is looked for by itself: the set's tables cost more
  // than they save then.
  Str255 one;
  auto alone = [&] {
    for (int k = 0; k < used_; ++k)
      if (entries_[k].pending && entries_[k].answer < 0) only = k;
    one.Assign(entries_[only].chars, entries_[only].length);
  };
  if (finder.size() == 1) alone();

  alignas(64) uint8_t buf[kChunkBytes + kReadSlack + kReadAhead];
  uint8_t ids[WordSetFinder::kWords];
  int32_t chunk = kFirstChunkRecords;
  for (int32_t end = whole; end > 0 && finder.size() > 0;) {
    if (StopSignal() != 0) return false;
    const int32_t start = std::max<int32_t>(0, end - chunk);
    chunk = kChunkRecords;
    int32_t got;
    const uint8_t* const at = ReadChunk(brain, start, end, buf, &got);
    auto take = [&](int k, int32_t j) {
      Entry& e = entries_[k];
      e.answer = static_cast<int16_t>(start + j);
      std::memcpy(e.record, at + j * kBrainRecordSize, sizeof e.record);
      finder.Remove(k);
    };
    // Each search runs until its next hit; every word a hit holds is taken
    // there, and the rest are searched on from the record before it.
    for (int32_t j = got - 1; j >= 0 && finder.size() > 0; --j) {
      if (finder.size() == 1) {
        j = WordFinder(one).LastIn(at, j, kBrainRecordSize);
        if (j < 0) break;
        take(only, j);
        continue;
      }
      int found = 0;
      j = finder.LastIn(at, j, kBrainRecordSize, ids, &found);
      if (j < 0) break;
      for (int f = 0; f < found; ++f) take(ids[f], j);
      if (finder.size() == 1) alone();
    }
    end = start;
  }
  brain.position = whole;
  for (int k = 0; k < used_; ++k) entries_[k].pending = false;
  return true;
}

int16_t FINDIT(const Str255& word, int16_t first, DataFile& brain) {
  if (first < 0 || !brain.usable() || brain.record_size != kBrainRecordSize)
    return -1;
  // Within the rule scan's lock: a journal found here cannot be rolled
  // back from inside it, and is only read around.
  PassLock lock(brain, LockMode::kShared, /*may_recover=*/false);
  if (!lock.held() || StopSignal() != 0) return -1;
  const int32_t whole = WholeRecords(brain);

  alignas(64) uint8_t buf[kChunkBytes + kReadSlack + kReadAhead];
  int16_t result = -1;
  for (int32_t start = first; start < whole; start += kChunkRecords) {
    if (StopSignal() != 0) return -1;
    const int32_t end = std::min(whole, start + kChunkRecords);
    int32_t got;
    const uint8_t* const at = ReadChunk(brain, start, end, buf, &got);
    for (int32_t j = 0; j < got; ++j) {
      const RecordText text =
          TextOf(at + j * kBrainRecordSize, kBrainRecordSize);
      if (PlainHolds(text.chars, text.length, word.data(), word.length()))
        result = static_cast<int16_t>(start + j);
    }
    if (got < end - start) break;
  }
  brain.position = whole;
  return result;
}

}  // namespace quorvin
