#include "engine/recall_chain.h"

#include <sys/mman.h>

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
constexpr size_t kRoom = (kRecallChainBytes - kBufferBytes) / sizeof(uint64_t);
constexpr size_t kFirstCapacity = size_t{1} << 14;

// Records read at a time, between which a stop is seen.
constexpr int32_t kReadRecords = 4096;

uint8_t* g_region = nullptr;
bool g_refused = false;

inline uint64_t Load64(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

inline uint64_t Mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

// The fingerprint of the t bytes at p, 1 <= t <= 99, read 8 at a time
// from their end; it may read up to 7 bytes before p. A tail and a word
// of the same bytes have the same one wherever they lie.
inline uint32_t Fingerprint(const uint8_t* p, int t) {
  uint64_t h = 0x9e3779b97f4a7c15ull * static_cast<uint64_t>(t);
  int left = t;
  while (left >= 8) {
    h = (h ^ Load64(p + left - 8)) * 0x100000001b3ull;
    h ^= h >> 29;
    left -= 8;
  }
  if (left > 0) {
    const uint64_t w = Load64(p + left - 8) >> (8 * (8 - left));
    h = (h ^ w) * 0x100000001b3ull;
  }
  return static_cast<uint32_t>(Mix(h) >> 32);
}

// An entry: the fingerprint high, then the record, the end of the tail in
// the record's text (0-based, the place after it) and its length with the
// top bit set, so that an entry is never 0.
inline uint64_t Entry(uint32_t fp, int16_t record, int end, int m) {
  return uint64_t{fp} << 32 | uint64_t{static_cast<uint16_t>(record)} << 16 |
         uint64_t{static_cast<uint8_t>(end)} << 8 | (0x80u | unsigned(m));
}
inline uint32_t FpOf(uint64_t e) { return static_cast<uint32_t>(e >> 32); }
inline int RecordOf(uint64_t e) { return static_cast<int>(e >> 16 & 0xffff); }
inline int EndOf(uint64_t e) { return static_cast<int>(e >> 8 & 0xff); }
inline int LengthOf(uint64_t e) { return static_cast<int>(e & 0x7f); }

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

const uint8_t* RecallChain::Record(int32_t n) const {
  return records_ + size_t(n) * kBrainRecordSize;
}

bool RecallChain::Present(uint32_t fp, int m, const uint8_t* tail) const {
  for (size_t i = Home(fp, capacity_);; i = i + 1 == capacity_ ? 0 : i + 1) {
    const uint64_t e = slots_[i];
    if (e == 0) return false;
    if (FpOf(e) != fp || LengthOf(e) != m) continue;
    const uint8_t* text = Record(RecordOf(e)) + 1;
    if (std::memcmp(text + EndOf(e) - m, tail, size_t(m)) == 0) return true;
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
    size_t i = Home(FpOf(aside[k]), capacity_);
    while (slots_[i] != 0) i = i + 1 == capacity_ ? 0 : i + 1;
    slots_[i] = aside[k];
  }
  return true;
}

bool RecallChain::Insert(uint32_t fp, int16_t record, int end, int m) {
  if (4 * (count_ + 1) > 3 * capacity_ && !Grow() &&
      10 * (count_ + 1) > 9 * capacity_)
    return false;
  size_t i = Home(fp, capacity_);
  while (slots_[i] != 0) i = i + 1 == capacity_ ? 0 : i + 1;
  slots_[i] = Entry(fp, record, end, m);
  ++count_;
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
  PassLock lock(brain, PassLock::kShared, /*may_recover=*/false);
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
  slots_ = reinterpret_cast<uint64_t*>(region_ + kBufferBytes);
  capacity_ = kFirstCapacity;
  count_ = 0;
  std::memset(slots_, 0, capacity_ * sizeof(uint64_t));

  // Newest first, so that the first record a tail is met in is its latest;
  // each run's tails from the longest, stopping at one already there: it
  // came with all of its shorter tails, which are this run's too.
  indexed_from_ = 0;
  for (int32_t r = read - 1; r >= 0 && indexed_from_ == 0; --r) {
    if ((r & 1023) == 0 && StopSignal() != 0) return false;
    const RecordText text = TextOf(Record(r), kBrainRecordSize);
    const int n = text.length;
    int start = 0;
    for (int base = 0; base <= n && indexed_from_ == 0; base += 64) {
      uint64_t ends = Blanks64(text.chars + base);
      if (n - base < 64)
        ends = (ends & ((uint64_t{1} << (n - base)) - 1)) | uint64_t{1}
                                                                << (n - base);
      while (ends != 0) {
        const int end = base + __builtin_ctzll(ends);
        ends &= ends - 1;
        const int longest = std::min(end - start, kLongestTail);
        for (int t = longest; t >= 1; --t) {
          const uint8_t* tail = text.chars + end - t;
          const uint32_t fp = Fingerprint(tail, t);
          if (Present(fp, t, tail)) break;
          if (!Insert(fp, static_cast<int16_t>(r), end, t)) {
            // Out of room: the records after this one are whole in the
            // table, this one and the older ones are not.
            indexed_from_ = r + 1;
            break;
          }
        }
        if (indexed_from_ != 0) break;
        start = end + 1;
      }
    }
  }
  built_ = true;
  return true;
}

int16_t RecallChain::Find(const uint8_t* word, int m,
                          const uint8_t** record) const {
  *record = nullptr;
  if (!built_ || m < 1 || m > kLongestTail) return kUnknown;
  // The fingerprint reads before the word's first byte.
  uint8_t padded[8 + kLongestTail];
  std::memset(padded, 0, 8);
  std::memcpy(padded + 8, word, size_t(m));
  const uint32_t fp = Fingerprint(padded + 8, m);
  for (size_t i = Home(fp, capacity_);; i = i + 1 == capacity_ ? 0 : i + 1) {
    const uint64_t e = slots_[i];
    if (e == 0) break;
    if (FpOf(e) != fp || LengthOf(e) != m) continue;
    // Another tail of the same fingerprint: its own entry lies further on,
    // as every tail was verified against the record when it was added.
    const uint8_t* rec = Record(RecordOf(e));
    if (std::memcmp(rec + 1 + EndOf(e) - m, word, size_t(m)) != 0) continue;
    *record = rec;
    return static_cast<int16_t>(RecordOf(e));
  }
  return indexed_from_ == 0 ? kNotFound : kUnknown;
}

}  // namespace quorvin
