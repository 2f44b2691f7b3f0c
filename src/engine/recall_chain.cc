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
  uint64_t last;    // the last (up to) 8 bytes of the run
  uint64_t before;  // the (up to 7) ones before them, the length low
};
constexpr int kKnownLongest = 15;
// A megabyte of places, at most a quarter of them filled: nearly every
// known run is at its first place, and the probe's end is foreseen. A
// fuller table of a quarter of the size was a fifth slower for a brain of
// a few thousand words, run after run.
constexpr int kKnownBits = 16;
constexpr size_t kKnownRuns = size_t{1} << kKnownBits;
constexpr size_t kKnownBytes = kKnownRuns * sizeof(KnownRun);
constexpr size_t kRoom =
    (kRecallChainBytes - kBufferBytes - kKnownBytes) / sizeof(uint64_t);
constexpr size_t kFirstCapacity = size_t{1} << 17;

// Records read at a time, between which a stop is seen: a quarter of a
// megabyte, indexed while it is in the cache.
constexpr int32_t kReadRecords = 1024;

uint8_t* g_region = nullptr;
bool g_refused = false;
size_t g_most_tails = ~size_t{0};

inline uint64_t Load64(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

constexpr uint64_t kSeed = 0x9e3779b97f4a7c15ull;
constexpr uint64_t kStep = 0xbf58476d1ce4e5b9ull;
inline uint64_t Step(uint64_t h, uint64_t chunk) {
  h = (h ^ chunk) * kStep;
  return h ^ h >> 31;
}
inline uint32_t Finish(uint64_t h) {
  return static_cast<uint32_t>((h ^ h >> 29) * 0x94d049bb133111ebull >> 32);
}
// The last step of a fingerprint: the length goes in only here, so that
// the tails of one run share every whole chunk from the run's end.
inline uint32_t FinishTail(uint64_t h, int t) {
  return Finish(h ^ static_cast<uint64_t>(t) * kSeed);
}
// The bytes [end - 8 * chunks - rest, end - 8 * chunks), 1 <= rest <= 7,
// as one chunk.
inline uint64_t Partial(const uint8_t* end, int chunks, int rest) {
  return Load64(end - 8 * chunks - 8) >> (8 * (8 - rest));
}

// The fingerprint of the t bytes at p, 1 <= t <= 99, taken 8 at a time
// from their end; it may read up to 7 bytes before p. A tail and a word
// of the same bytes have the same one wherever they lie.
inline uint32_t Fingerprint(const uint8_t* p, int t) {
  const uint8_t* const end = p + t;
  uint64_t h = kSeed;
  int chunks = 0;
  for (; 8 * (chunks + 1) <= t; ++chunks)
    h = Step(h, Load64(end - 8 * chunks - 8));
  const int rest = t - 8 * chunks;
  if (rest > 0) h = Step(h, Partial(end, chunks, rest));
  return FinishTail(h, t);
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

// What a known run keeps of the 16 bytes before its end: the run, the
// last 8 bytes and the 7 before them, and the length in place of the 16th.
struct KnownMasks {
  uint64_t last[kKnownLongest + 1];
  uint64_t before[kKnownLongest + 1];
};
constexpr KnownMasks MakeKnownMasks() {
  KnownMasks k{};
  for (int l = 1; l <= kKnownLongest; ++l) {
    k.last[l] = l >= 8 ? ~uint64_t{0} : ~uint64_t{0} << (64 - 8 * l);
    k.before[l] =
        l <= 8 ? 0 : (~uint64_t{0} << (128 - 8 * l)) & ~uint64_t{0xff};
  }
  return k;
}
constexpr KnownMasks kKnownMasks = MakeKnownMasks();
constexpr const uint64_t* kLastMask = kKnownMasks.last;
constexpr const uint64_t* kBeforeMask = kKnownMasks.before;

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

bool RecallChain::Grow(size_t capacity) {
  // The entries are put aside at the end of the room while the new table,
  // from its start, is filled again; the two must not meet.
  const size_t next = std::min(capacity, kRoom - count_);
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

void RecallChain::LimitTails(size_t most) {
  g_most_tails = most == 0 ? ~size_t{0} : most;
}

bool RecallChain::Insert(size_t slot, uint32_t fp, int16_t record, int end,
                         int m) {
  if (count_ >= g_most_tails) return false;
  // Half full while there is room to grow: a linear probe's runs stay
  // short. Past that, up to nine tenths.
  if (2 * (count_ + 1) > capacity_) {
    if (Grow(2 * capacity_)) {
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

// A record's runs that are not known yet: their ends and longest tails, and
// the fingerprint of each of their tails.
struct RecallChain::Pending {
  int32_t record = 0;
  int runs = 0;
  uint8_t ends[kBrainRecordSize];
  uint8_t lengths[kBrainRecordSize];
  uint32_t keys[kBrainRecordSize];  // a record holds at most 254 tails
};

void RecallChain::Prepare(int32_t r, Pending* pending) {
  const RecordText text = TextOf(Record(r), kBrainRecordSize);
  const int n = text.length;
  uint8_t* const ends = pending->ends;
  uint8_t* const lengths = pending->lengths;
  uint32_t* const keys = pending->keys;
  KnownRun* const known = reinterpret_cast<KnownRun*>(region_ + kBufferBytes);
  int runs = 0;
  int start = 0;
  for (int base = 0; base <= n; base += 64) {
    uint64_t at = Blanks64(text.chars + base);
    if (n - base < 64)
      at = (at & ((uint64_t{1} << (n - base)) - 1)) | uint64_t{1} << (n - base);
    while (at != 0) {
      const int end = base + __builtin_ctzll(at);
      at &= at - 1;
      const int length = end - start;
      start = end + 1;
      if (length == 0) continue;
      // A short run met before is known to be there, all its tails with
      // it, by its bytes alone: the table and the record its entry names
      // are not looked at. Most runs are words met before. The known runs
      // are the first ones met, as many as fill a quarter of their places:
      // a text's common words come early.
      if (length <= kKnownLongest) {
        const uint8_t* e = text.chars + end;
        const KnownRun run = {
            Load64(e - 8) & kLastMask[length],
            (Load64(e - 16) & kBeforeMask[length]) | unsigned(length)};
        size_t i =
            ((run.last * kSeed ^ run.before) * kStep) >> (64 - kKnownBits);
        // A known run's length is never 0.
        while (known[i].before != 0 &&
               (known[i].last != run.last || known[i].before != run.before))
          i = (i + 1) & (kKnownRuns - 1);
        if (known[i].before != 0) continue;
        if (known_ < kKnownRuns / 4) {
          known[i] = run;
          ++known_;
        }
      }
      // Its tails are in the table by the end of this record, or the table
      // is given up.
      ends[runs] = static_cast<uint8_t>(end);
      lengths[runs] = static_cast<uint8_t>(std::min(length, kLongestTail));
      ++runs;
    }
  }
  int tails = 0;
  for (int k = 0; k < runs; ++k) {
    const uint8_t* e = text.chars + ends[k];
    const int m = lengths[k];
    // From the run's end: the tails of t and t + 1 bytes share every
    // whole chunk.
    uint64_t h = kSeed;
    for (int t = 1; t <= m; ++t) {
      const int chunks = (t - 1) >> 3;
      const int rest = t - 8 * chunks;
      uint32_t key;
      if (t <= kExactLongest) {
        key = KeyFor(e, t);
      } else if (rest == 8) {
        h = Step(h, Load64(e - 8 * chunks - 8));
        key = FinishTail(h, t);
      } else {
        key = FinishTail(Step(h, Partial(e, chunks, rest)), t);
      }
      keys[tails + t - 1] = key;
      __builtin_prefetch(&slots_[Home(Spread(key, t), capacity_)]);
    }
    tails += m;
  }
  pending->record = r;
  pending->runs = runs;
}

bool RecallChain::Commit(const Pending& pending) {
  const int32_t r = pending.record;
  const uint8_t* const chars = TextOf(Record(r), kBrainRecordSize).chars;
  int tails = 0;
  for (int k = 0; k < pending.runs; ++k) {
    const int end = pending.ends[k];
    const int m = pending.lengths[k];
    for (int t = m; t >= 1; --t) {
      const uint32_t fp = pending.keys[tails + t - 1];
      bool present;
      const size_t slot = Probe(fp, t, chars + end, &present);
      if (present) break;
      if (!Insert(slot, fp, static_cast<int16_t>(r), end, t)) return false;
    }
    tails += m;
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
  std::memset(at + size_t(whole) * kBrainRecordSize, 0, 512);
  records_ = at;
  // Zero fp and length: no run is known yet.
  std::memset(region_ + kBufferBytes, 0, kKnownBytes);
  slots_ = reinterpret_cast<uint64_t*>(region_ + kBufferBytes + kKnownBytes);
  capacity_ = kFirstCapacity;
  count_ = 0;
  known_ = 0;
  std::memset(slots_, 0, capacity_ * sizeof(uint64_t));

  // Newest first, so that the first record a tail is met in is its latest;
  // each run's tails from the longest, stopping at one already there: it
  // came with all of its shorter tails, which are this run's too. The file
  // is read from its end a piece at a time, each piece indexed while it is
  // still in the cache.
  indexed_from_ = 0;
  Pending pending[2];
  size_t sampled = 0;  // the count after the newest piece
  for (int32_t high = whole; high > 0;) {
    if (StopSignal() != 0) return false;
    const int32_t low = std::max(0, high - kReadRecords);
    // Nothing shrinks the file under the lock; should it all the same,
    // there is no table, and the links are searched one by one.
    if (ReadRecords(brain, low, at + size_t(low) * kBrainRecordSize,
                    high - low) != high - low)
      return false;
    // Each record's slots are fetched while the one after it is put in.
    Prepare(high - 1, &pending[(high - 1) & 1]);
    for (int32_t r = high - 1; r >= low; --r) {
      if (r > low) Prepare(r - 1, &pending[(r - 1) & 1]);
      if (!Commit(pending[r & 1])) {
        // Out of room: the records after this one are whole in the table,
        // this one and the older ones are not (nor need they be read).
        indexed_from_ = r + 1;
        brain.position = high;
        built_ = true;
        return true;
      }
    }
    high = low;
    if (high == whole - kReadRecords) {
      sampled = count_;
    } else if (high == whole - 2 * kReadRecords && high > 0) {
      // The table sized at once for the tails the older records would add
      // at the rate of the second piece: the newest one has most of a
      // vocabulary's words, which then mostly come again.
      const size_t rate = count_ - sampled;
      const size_t expected =
          count_ + rate * size_t(high) / size_t(kReadRecords);
      size_t capacity = capacity_;
      while (capacity < expected + expected / 2) capacity *= 2;
      if (capacity > capacity_) Grow(capacity);
    }
  }
  brain.position = whole;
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
