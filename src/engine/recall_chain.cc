#include "engine/recall_chain.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

#include "base/stop.h"
#include "store/chunked_read.h"
#include "store/locks.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvin {
namespace {

// The longest word a turn can look up: a captured word comes from a line
// of at most 99 characters.
constexpr int kLongestTail = 99;

// The brain as read, at the start of the reservation: room in front for
// the hash's loads before a record's first byte, and behind for the blank
// masks' loads past the last one.
constexpr size_t kFront = 64;
constexpr size_t kBrainBytes = size_t{kMaxRecords} * kBrainRecordSize;
constexpr size_t kBufferBytes =
    (kFront + kBrainBytes + kReadSlack + 512 + 4095) & ~size_t{4095};
// Then the runs known to be in the table, and then the table.
struct KnownRun {
  uint64_t last;    // the last (up to) 8 bytes
  uint64_t before;  // the ones before them, the length in the top byte
};
constexpr int kKnownLongest = 15;
constexpr size_t kKnownRuns = size_t{1} << 16;  // 64 - 48 bits of a mix
constexpr size_t kKnownBytes = kKnownRuns * sizeof(KnownRun);
constexpr size_t kRoom =
    (kRecallChainBytes - kBufferBytes - kKnownBytes) / sizeof(uint64_t);
constexpr size_t kFirstCapacity = size_t{1} << 16;

// Records read at a time, between which a stop is seen.
constexpr int32_t kReadRecords = 4096;

uint8_t* g_region = nullptr;
bool g_refused = false;

inline uint64_t Load64(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// The fingerprint of the t bytes at p, 1 <= t <= 99, read 8 at a time
// from their end; it may read up to 7 bytes before p. A tail and a word
// of the same bytes have the same one wherever they lie.
constexpr uint64_t kSeed = 0x9e3779b97f4a7c15ull;
constexpr uint64_t kStep = 0xbf58476d1ce4e5b9ull;
inline uint64_t Step(uint64_t h, uint64_t chunk) {
  h = (h ^ chunk) * kStep;
  return h ^ h >> 31;
}
inline uint32_t Finish(uint64_t h) {
  return static_cast<uint32_t>((h ^ h >> 29) * 0x94d049bb133111ebull >> 32);
}

// The fingerprint of the t bytes at p, 1 <= t <= 99, taken 8 at a time
// from their end; it may read up to 7 bytes before p. A tail and a word
// of the same bytes have the same one wherever they lie.
inline uint32_t Fingerprint(const uint8_t* p, int t) {
  uint64_t h = kSeed * static_cast<uint64_t>(t);
  int left = t;
  while (left >= 8) {
    h = Step(h, Load64(p + left - 8));
    left -= 8;
  }
  if (left > 0) h = Step(h, Load64(p + left - 8) >> (8 * (8 - left)));
  return Finish(h);
}

// What an entry keeps of a tail of m bytes before end: the bytes
// themselves when there are at most 4, so that no record need be read to
// tell two short tails apart; else the fingerprint.
constexpr int kExactLongest = 4;
inline uint32_t KeyFor(const uint8_t* end, int m) {
  if (m <= kExactLongest)
    return static_cast<uint32_t>(Load64(end - 8) >> (8 * (8 - m)));
  return Fingerprint(end - m, m);
}
// Where in the table a key's entry starts looking.
inline uint32_t Spread(uint32_t key, int m) {
  return m <= kExactLongest ? Finish(Step(kSeed * unsigned(m), key)) : key;
}

// Whether the m bytes before a_end and before b_end are the same, m >= 1;
// reads up to 7 bytes before either, as Fingerprint does.
inline bool SameBefore(const uint8_t* a_end, const uint8_t* b_end, int m) {
  while (m >= 8) {
    if (Load64(a_end - 8) != Load64(b_end - 8)) return false;
    a_end -= 8;
    b_end -= 8;
    m -= 8;
  }
  if (m == 0) return true;
  const int drop = 8 * (8 - m);
  return Load64(a_end - 8) >> drop == Load64(b_end - 8) >> drop;
}

// An entry: the fingerprint high, then the record, the end of the tail in
// the record's text (0-based, the place after it) and its length with the
// top bit set, so that an entry is never 0.
inline uint64_t Entry(uint32_t fp, int16_t record, int end, int m) {
  return uint64_t{fp} << 32 | uint64_t{static_cast<uint16_t>(record)} << 16 |
         uint64_t{static_cast<uint8_t>(end)} << 8 | (0x80u | unsigned(m));
}
inline uint32_t FpOf(uint64_t e) { return static_cast<uint32_t>(e >> 32); }
inline int LengthOf(uint64_t e) { return static_cast<int>(e & 0x7f); }
// The part of an entry a tail's fingerprint and length must match.
constexpr uint64_t kKeyBits = 0xffffffff0000007full;
inline uint64_t KeyOf(uint32_t fp, int m) {
  return uint64_t{fp} << 32 | unsigned(m);
}
inline int RecordOf(uint64_t e) { return static_cast<int>(e >> 16 & 0xffff); }
inline int EndOf(uint64_t e) { return static_cast<int>(e >> 8 & 0xff); }

inline size_t Home(uint32_t fp, size_t capacity) {
  return static_cast<size_t>((uint64_t{fp} * capacity) >> 32);
}

#if defined(__SSE2__)
inline uint64_t Blanks64(const uint8_t* p) {
  const __m128i blank = _mm_set1_epi8(' ');
  uint64_t mask = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i v =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    mask |= uint64_t{static_cast<unsigned>(
                _mm_movemask_epi8(_mm_cmpeq_epi8(v, blank)))}
            << (16 * k);
  }
  return mask;
}
#else
inline uint64_t Blanks64(const uint8_t* p) {
  uint64_t mask = 0;
  for (int i = 0; i < 64; ++i) mask |= uint64_t{p[i] == ' '} << i;
  return mask;
}
#endif

}  // namespace

bool ReserveRecallChain() {
  if (g_region != nullptr) return true;
  if (g_refused) return false;
  void* p = mmap(nullptr, kRecallChainBytes, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    g_refused = true;
    return false;
  }
#if defined(MADV_HUGEPAGE)
  // Fewer faults for a table that is touched all over; refused quietly
  // where the system has no such pages.
  madvise(p, kRecallChainBytes, MADV_HUGEPAGE);
#endif
  g_region = static_cast<uint8_t*>(p);
  return true;
}

RecallChain::~RecallChain() {
  if (touched_) madvise(region_, kRecallChainBytes, MADV_DONTNEED);
}

size_t RecallChain::Probe(uint32_t fp, int m, const uint8_t* tail_end,
                          bool* present) const {
  const uint64_t key = KeyOf(fp, m);
  for (size_t i = Home(Spread(fp, m), capacity_);;
       i = i + 1 == capacity_ ? 0 : i + 1) {
    const uint64_t e = slots_[i];
    if (e == 0) {
      *present = false;
      return i;
    }
    if ((e & kKeyBits) != key) continue;
    const uint8_t* text = Record(RecordOf(e)) + 1;
    if (m <= kExactLongest || SameBefore(text + EndOf(e), tail_end, m)) {
      *present = true;
      return i;
    }
  }
}

bool RecallChain::Grow() {
  // The entries are put aside at the end of the room while the new table,
  // from its start, is filled again; the two must not meet.
  const size_t next = std::min(2 * capacity_, kRoom - count_);
  if (next <= capacity_) return false;
  uint64_t* const aside = slots_ + kRoom - count_;
  size_t n = 0;
  for (size_t i = 0; i < capacity_; ++i)
    if (slots_[i] != 0) aside[n++] = slots_[i];
  std::memset(slots_, 0, next * sizeof(uint64_t));
  capacity_ = next;
  for (size_t k = 0; k < n; ++k) {
    size_t i = Home(Spread(FpOf(aside[k]), LengthOf(aside[k])), capacity_);
    while (slots_[i] != 0) i = i + 1 == capacity_ ? 0 : i + 1;
    slots_[i] = aside[k];
  }
  return true;
}

bool RecallChain::Insert(size_t slot, uint32_t fp, int16_t record, int end,
                         int m) {
  // Half full while there is room to grow: a linear probe's runs stay
  // short. Past that, up to nine tenths.
  if (2 * (count_ + 1) > capacity_) {
    if (Grow()) {
      bool present;
      slot = Probe(fp, m, Record(record) + 1 + end, &present);
    } else if (10 * (count_ + 1) > 9 * capacity_) {
      return false;
    }
  }
  slots_[slot] = Entry(fp, record, end, m);
  ++count_;
  return true;
}

bool RecallChain::IndexRecord(int32_t r) {
  const RecordText text = TextOf(Record(r), kBrainRecordSize);
  const int n = text.length;
  KnownRun* const known = reinterpret_cast<KnownRun*>(region_ + kBufferBytes);
  // The runs' ends and lengths first, and where each short one would be
  // among the known runs, so that those lines are on their way before the
  // first is looked at: most runs are words met before.
  uint8_t ends[kBrainRecordSize];
  uint8_t lengths[kBrainRecordSize];
  KnownRun keys[kBrainRecordSize];
  uint16_t slots[kBrainRecordSize];  // in known
  int runs = 0;
  int start = 0;
  for (int base = 0; base <= n; base += 64) {
    uint64_t at = Blanks64(text.chars + base);
    if (n - base < 64)
      at = (at & ((uint64_t{1} << (n - base)) - 1)) | uint64_t{1} << (n - base);
    while (at != 0) {
      const int end = base + __builtin_ctzll(at);
      at &= at - 1;
      if (end > start) {
        const int longest = std::min(end - start, kLongestTail);
        ends[runs] = static_cast<uint8_t>(end);
        lengths[runs] = static_cast<uint8_t>(longest);
        if (longest <= kKnownLongest) {
          // Only the bytes: the fingerprint is made when the run is not
          // known.
          const uint8_t* e = text.chars + end;
          const int in_last = longest < 8 ? longest : 8;
          const int in_before = longest - in_last;
          const uint64_t last = Load64(e - 8) >> (8 * (8 - in_last));
          const uint64_t before =
              in_before == 0 ? 0 : Load64(e - 16) >> (8 * (8 - in_before));
          keys[runs] = {last, before | uint64_t(longest) << 56};
          slots[runs] = static_cast<uint16_t>(
              ((last ^ keys[runs].before * kSeed) * kStep) >> 48);
          __builtin_prefetch(&known[slots[runs]]);
        }
        ++runs;
      }
      start = end + 1;
    }
  }
  for (int k = 0; k < runs; ++k) {
    const int end = ends[k];
    const int m = lengths[k];
    // A short run seen lately is known to be there, all its tails with it,
    // by its bytes alone: the table and the record its entry names are not
    // looked at.
    KnownRun* seen = nullptr;
    if (m <= kKnownLongest) {
      seen = &known[slots[k]];
      if (seen->last == keys[k].last && seen->before == keys[k].before)
        continue;
    }
    for (int t = m; t >= 1; --t) {
      const uint32_t fp = KeyFor(text.chars + end, t);
      bool present;
      const size_t slot = Probe(fp, t, text.chars + end, &present);
      if (present) break;
      if (!Insert(slot, fp, static_cast<int16_t>(r), end, t)) return false;
    }
    if (seen != nullptr) *seen = keys[k];
  }
  return true;
}

bool RecallChain::Build(DataFile& brain) {
  if (!ReserveRecallChain() || !brain.usable() ||
      brain.record_size != kBrainRecordSize)
    return false;
  region_ = g_region;
  // Within the rule scan's lock, which every rewrite of brain32.dat needs
  // exclusively: until the turn ends the file can only grow, so the records
  // read here stay what they are. A line another copy appends meanwhile is
  // treated as filed after this turn.
  PassLock lock(brain, LockMode::kShared, /*may_recover=*/false);
  if (!lock.held() || StopSignal() != 0) return false;
  const int32_t whole = WholeRecords(brain);
  touched_ = true;
  uint8_t* const at = ReadPlace(brain, 0, region_ + kFront);
  int32_t read = 0;
  while (read < whole) {
    if (StopSignal() != 0) return false;
    const int32_t want = std::min(kReadRecords, whole - read);
    const int32_t got =
        ReadRecords(brain, read, at + size_t(read) * kBrainRecordSize, want);
    read += got;
    if (got < want) break;
  }
  std::memset(at + size_t(read) * kBrainRecordSize, 0, 512);
  brain.position = read;
  records_ = at;
  // Zero fp and length: no run is known yet.
  std::memset(region_ + kBufferBytes, 0, kKnownBytes);
  slots_ = reinterpret_cast<uint64_t*>(region_ + kBufferBytes + kKnownBytes);
  capacity_ = kFirstCapacity;
  count_ = 0;
  std::memset(slots_, 0, capacity_ * sizeof(uint64_t));

  // Newest first, so that the first record a tail is met in is its latest;
  // each run's tails from the longest, stopping at one already there: it
  // came with all of its shorter tails, which are this run's too.
  indexed_from_ = 0;
  for (int32_t r = read - 1; r >= 0; --r) {
    if ((r & 1023) == 0 && StopSignal() != 0) return false;
    if (!IndexRecord(r)) {
      // Out of room: the records after this one are whole in the table,
      // this one and the older ones are not.
      indexed_from_ = r + 1;
      break;
    }
  }
  built_ = true;
  return true;
}

int16_t RecallChain::Find(const uint8_t* word, int m,
                          const uint8_t** record) const {
  *record = nullptr;
  // The table holds runs' tails: a word with a blank in it is none.
  if (!built_ || m < 1 || m > kLongestTail ||
      std::memchr(word, ' ', size_t(m)) != nullptr)
    return kUnknown;
  // The fingerprint reads before the word's first byte.
  uint8_t padded[8 + kLongestTail];
  std::memset(padded, 0, 8);
  std::memcpy(padded + 8, word, size_t(m));
  const uint32_t fp = KeyFor(padded + 8 + m, m);
  // Another tail of the same fingerprint is passed over: each tail was
  // compared with those already there when it was added, so its own entry
  // lies further on.
  bool present;
  const size_t slot = Probe(fp, m, padded + 8 + m, &present);
  if (!present) return indexed_from_ == 0 ? kNotFound : kUnknown;
  const int n = RecordOf(slots_[slot]);
  *record = Record(n);
  return static_cast<int16_t>(n);
}

}  // namespace quorvin
