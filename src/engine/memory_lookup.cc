#include "engine/memory_lookup.h"

#include <algorithm>
#include <cstring>

#include "base/stop.h"
#include "store/chunked_read.h"
#include "store/pass_lock.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvin {
namespace {

// 257 records of 255 bytes: just under 64 KiB a read.
constexpr int32_t kChunkRecords = 257;

bool MatchAt(const uint8_t* text, int n, int i, const uint8_t* word, int m) {
  if (std::memcmp(text + i, word, static_cast<size_t>(m)) != 0) return false;
  return i + m == n || text[i + m] == ' ';
}

// The word, laid out for the search. Kept apart from WordFinder so that
// FINDIT's record loop has it inlined, with the constants made once.
struct Needle {
  explicit Needle(const Str255& w) : word(w.data()), m(w.length()) {
#if defined(__SSE2__)
    if (m > 0) {
      first = _mm_set1_epi8(static_cast<char>(word[0]));
      final = _mm_set1_epi8(static_cast<char>(word[m - 1]));
    }
#endif
  }
  const uint8_t* word;
  int m;
#if defined(__SSE2__)
  __m128i first = _mm_setzero_si128();
  __m128i final = _mm_setzero_si128();
#endif
};

#if defined(__SSE2__)
// Start positions i .. i+15 where the word's first and last bytes agree.
inline __attribute__((always_inline)) uint64_t Candidates(const Needle& w,
                                                          const uint8_t* text,
                                                          int i) {
  __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
  __m128i b =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + w.m - 1));
  return static_cast<unsigned>(_mm_movemask_epi8(
      _mm_and_si128(_mm_cmpeq_epi8(a, w.first), _mm_cmpeq_epi8(b, w.final))));
}
#endif

inline __attribute__((always_inline)) bool Holds(const Needle& w,
                                                 const uint8_t* text, int n) {
  const int m = w.m;
  if (m == 0) return true;  // an empty word ends wherever the text does
  const int last = n - m;   // the last start position (0-based) that fits
  if (last < 0) return false;
#if defined(__SSE2__)
  // The first 64 starts are taken in one go whatever the text's length, so
  // the usual short line costs no mispredicted loop exit.
  uint64_t mask = Candidates(w, text, 0) | Candidates(w, text, 16) << 16 |
                  Candidates(w, text, 32) << 32 | Candidates(w, text, 48) << 48;
  if (last < 63) mask &= (uint64_t{2} << last) - 1;
  while (mask != 0) {
    if (MatchAt(text, n, __builtin_ctzll(mask), w.word, m)) return true;
    mask &= mask - 1;
  }
  for (int i = 64; i <= last; i += 16) {
    uint64_t more = Candidates(w, text, i);
    if (last - i < 15) more &= (uint64_t{2} << (last - i)) - 1;
    while (more != 0) {
      if (MatchAt(text, n, i + __builtin_ctzll(more), w.word, m)) return true;
      more &= more - 1;
    }
  }
  return false;
#else
  for (int i = 0; i <= last; ++i)
    if (text[i] == w.word[0] && MatchAt(text, n, i, w.word, m)) return true;
  return false;
#endif
}

}  // namespace

bool WordFinder::In(const uint8_t* text, int n) const {
  return Holds(Needle(*word_), text, n);
}

bool RecallMemo::Current(RawFile& file) {
  if (used_ == 0) return false;
  if (checked_) return true;
  FileIdentity id;
  if (!file.Identity(&id)) return false;
  if (!(id == id_)) {
    used_ = 0;
    next_ = 0;
    return false;
  }
  checked_ = true;
  return true;
}

bool RecallMemo::Find(const Str255& word, int16_t first, int16_t* answer,
                      const uint8_t** record) const {
  for (int k = 0; k < used_; ++k) {
    const Entry& e = entries_[k];
    if (e.first == first && e.length == word.length() &&
        std::memcmp(e.chars, word.data(), e.length) == 0) {
      *answer = e.answer;
      *record = e.answer >= 0 ? e.record : nullptr;
      return true;
    }
  }
  return false;
}

const uint8_t* RecallMemo::Keep(const Str255& word, int16_t first,
                                const FileIdentity& id, int16_t answer,
                                const uint8_t* record) {
  if (!(id == id_)) {
    id_ = id;
    used_ = 0;
    next_ = 0;
  }
  // The identity was taken under the lock at the start of the pass that
  // found this answer: the file is known to be in that state until the
  // next Recheck.
  checked_ = true;
  Entry* e;
  if (used_ < kWords) {
    e = &entries_[used_++];
  } else {
    // More distinct words than entries: the oldest answer goes. A word
    // missing here is only searched again, never answered wrong.
    e = &entries_[next_];
    next_ = (next_ + 1) % kWords;
  }
  e->first = first;
  e->answer = answer;
  e->length = static_cast<uint8_t>(word.length());
  std::memcpy(e->chars, word.data(), e->length);
  if (record == nullptr) return nullptr;
  std::memcpy(e->record, record, sizeof e->record);
  return e->record;
}

int16_t FINDIT(const Str255& word, int16_t first, DataFile& brain,
               RecallMemo* memo, const uint8_t** record) {
  constexpr size_t kBytes = size_t{kChunkRecords} * kBrainRecordSize;
  if (first < 0 || !brain.usable() || brain.record_size != kBrainRecordSize)
    return -1;
  const uint8_t* ignored;
  if (record == nullptr) record = &ignored;
  *record = nullptr;
  int16_t answer;
  if (memo != nullptr && memo->Current(*brain.file) &&
      memo->Find(word, first, &answer, record))
    return answer;

  // Within the rule scan's lock: a journal found here cannot be rolled
  // back from inside it, and is only read around.
  PassLock lock(brain, PassLock::kShared, /*may_recover=*/false);
  if (!lock.held() || StopSignal() != 0) return -1;
  // Taken under the lock: that is the state this pass reads.
  FileIdentity id;
  const bool known = brain.file->Identity(&id);
  if (!known) id.size = brain.file->Size();
  const int32_t whole = WholeRecordsIn(brain, id.size);

  alignas(64) uint8_t buf[kBytes + kReadSlack + WordFinder::kReadAhead];
  std::memset(buf + kBytes, 0, kReadSlack + WordFinder::kReadAhead);
  const Needle needle(word);
  int16_t result = -1;
  const uint8_t* hit = nullptr;
  // The answer is the last record that holds the word, so the search runs
  // from the end and stops at the first hit: a word among recent lines
  // costs a fraction of a pass.
  for (int32_t end = whole; end > first && result < 0;) {
    if (StopSignal() != 0) return -1;
    const int32_t start = std::max<int32_t>(first, end - kChunkRecords);
    // Asking for exactly the records there are spares the read at the end
    // that would only find the end of the file.
    uint8_t* const at = ReadPlace(brain, start, buf);
    const int32_t got = ReadRecords(brain, start, at, end - start);
    for (int32_t j = got - 1; j >= 0; --j) {
      const uint8_t* rec = at + j * kBrainRecordSize;
      const RecordText text = TextOf(rec, kBrainRecordSize);
      if (Holds(needle, text.chars, text.length)) {
        result = static_cast<int16_t>(start + j);
        hit = rec;
        break;
      }
    }
    end = start;
  }
  brain.position = whole;
  if (memo != nullptr && known)
    *record = memo->Keep(word, first, id, result, hit);
  return result;
}

}  // namespace quorvin
