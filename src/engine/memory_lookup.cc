#include "engine/memory_lookup.h"

#include <algorithm>
#include <cstring>

#include "base/stop.h"
#include "store/chunked_read.h"
#include "store/locks.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUORVIN_SSSE3_FILTER 1
#endif

namespace quorvin {
namespace {

// A backward pass reads 257 records first (just under 64 KiB), so that a
// word among the latest lines costs little, then 1028 at a time (just under
// 256 KiB): a read costs about what copying 20 KiB more does, and a whole
// pass then makes a quarter of the reads.
constexpr int32_t kFirstChunkRecords = 257;
constexpr int32_t kChunkRecords = 4 * kFirstChunkRecords;
constexpr size_t kChunkBytes = size_t{kChunkRecords} * kBrainRecordSize;

// Reads records start .. end-1 at their place in buf (kChunkBytes +
// kReadSlack + WordFinder::kReadAhead bytes), and zeroes what a finder may
// read past them; returns where they are and how many whole ones came.
uint8_t* ReadChunk(DataFile& brain, int32_t start, int32_t end, uint8_t* buf,
                   int32_t* got) {
  uint8_t* const at = ReadPlace(brain, start, buf);
  *got = ReadRecords(brain, start, at, end - start);
  std::memset(at + size_t(*got) * kBrainRecordSize, 0, WordFinder::kReadAhead);
  return at;
}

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

#if defined(__SSE2__)
// Bit i set where text[i] is a blank, for i = 0 to 63.
inline uint64_t BlankMask(const uint8_t* text) {
  const __m128i blank = _mm_set1_epi8(' ');
  uint64_t mask = 0;
  for (int k = 0; k < 4; ++k) {
    __m128i v =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 16 * k));
    mask |= uint64_t{static_cast<unsigned>(
                _mm_movemask_epi8(_mm_cmpeq_epi8(v, blank)))}
            << (16 * k);
  }
  return mask;
}
#else
inline uint64_t BlankMask(const uint8_t* text) {
  uint64_t mask = 0;
  for (int i = 0; i < 64; ++i) mask |= uint64_t{text[i] == ' '} << i;
  return mask;
}
#endif

// The places among the 64 from text + base where a blank-free run of
// text[0 .. n-1] ends, from where its blanks are (one bit a place).
inline uint64_t RunEnds(int n, int base, uint64_t blanks) {
  uint64_t ends = blanks;
  const int left = n - base;
  // The text's end is an end too; what lies after it is not text.
  if (left < 64)
    ends = (ends & ((uint64_t{1} << left) - 1)) | uint64_t{1} << left;
  // Nothing ends before the first character.
  if (base == 0) ends &= ~uint64_t{1};
  return ends;
}

// The two bytes before end, the earlier one low.
inline unsigned KeyBefore(const uint8_t* end) {
  return unsigned{end[-2]} | unsigned{end[-1]} << 8;
}

}  // namespace

void WordSetFinder::Clear() {
  std::memset(keys_, 0, sizeof keys_);
  std::memset(buckets_, 0, sizeof buckets_);
  std::memset(one_byte_, 0, sizeof one_byte_);
  std::memset(present_, 0, sizeof present_);
  std::memset(nibbles_, 0, sizeof nibbles_);
  std::memset(tails_, 0, sizeof tails_);
  count_ = 0;
}

bool WordSetFinder::Runs(Filter filter) {
  switch (filter) {
    case Filter::kPlain:
      return true;
#if defined(QUORVIN_SSSE3_FILTER)
    case Filter::kSsse3:
      return __builtin_cpu_supports("ssse3");
    case Filter::kAvx2:
      return __builtin_cpu_supports("avx2");
    case Filter::kAvx512:
      return __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vbmi");
#else
    case Filter::kSsse3:
    case Filter::kAvx2:
    case Filter::kAvx512:
      return false;
#endif
  }
  return false;
}

WordSetFinder::Filter WordSetFinder::Best() {
  static const Filter best = Runs(Filter::kAvx512)  ? Filter::kAvx512
                             : Runs(Filter::kAvx2)  ? Filter::kAvx2
                             : Runs(Filter::kSsse3) ? Filter::kSsse3
                                                    : Filter::kPlain;
  return best;
}

int WordSetFinder::In(Filter filter, const uint8_t* text, int n,
                      uint8_t* ids) const {
  switch (filter) {
    case Filter::kAvx512:
      return InAvx512(text, n, ids);
    case Filter::kAvx2:
      return InAvx2(text, n, ids);
    case Filter::kSsse3:
      return InSsse3(text, n, ids);
    case Filter::kPlain:
      break;
  }
  return InPlain(text, n, ids);
}

void WordSetFinder::Mark(int id) {
  const int m = lengths_[id];
  const uint8_t last = words_[id][m - 1];
  const uint8_t group = static_cast<uint8_t>(1u << (id & 7));
  for (int k = 0; k < kTailBytes; ++k) {
    if (k < m) {
      const uint8_t byte = words_[id][m - 1 - k];
      tails_[k][byte & 127] |= group;
      nibbles_[2 * k][byte & 15] |= group;
      nibbles_[2 * k + 1][byte >> 4] |= group;
    } else {
      for (uint8_t& entry : tails_[k]) entry |= group;
      for (int half = 0; half < 2; ++half)
        for (uint8_t& entry : nibbles_[2 * k + half]) entry |= group;
    }
  }
  if (m == 1) {
    // Any byte may come before a word of one byte: all 256 pairs.
    for (int k = 0; k < 4; ++k) keys_[last * 4 + k] = ~uint64_t{0};
    one_byte_[last] = static_cast<uint8_t>(id + 1);
    return;
  }
  head_[id] = 0;
  std::memcpy(&head_[id], words_[id], static_cast<size_t>(std::min(m, 8)));
  const unsigned key = KeyBefore(words_[id] + m);
  key_of_[id] = static_cast<uint16_t>(key);
  keys_[key >> 6] |= uint64_t{1} << (key & 63);
  next_[id] = buckets_[Bucket(key)];
  buckets_[Bucket(key)] = static_cast<uint8_t>(id + 1);
}

void WordSetFinder::Add(const uint8_t* word, int m, int id) {
  words_[id] = word;
  lengths_[id] = static_cast<uint8_t>(m);
  present_[id] = true;
  ++count_;
  Mark(id);
}

void WordSetFinder::Remove(int id) {
  if (!present_[id]) return;
  present_[id] = false;
  const int count = count_ - 1;
  std::memset(keys_, 0, sizeof keys_);
  std::memset(buckets_, 0, sizeof buckets_);
  std::memset(one_byte_, 0, sizeof one_byte_);
  std::memset(nibbles_, 0, sizeof nibbles_);
  std::memset(tails_, 0, sizeof tails_);
  for (int k = 0; k < kWords; ++k)
    if (present_[k]) Mark(k);
  count_ = count;
}

inline __attribute__((always_inline)) void WordSetFinder::Check(
    const uint8_t* text, int e, Found* found) const {
  auto note = [&](int id) {
    const uint64_t bit = uint64_t{1} << (id & 63);
    if (found->seen[id >> 6] & bit) return;
    found->seen[id >> 6] |= bit;
    found->ids[found->count++] = static_cast<uint8_t>(id);
  };
  const unsigned key = KeyBefore(text + e);
  if ((keys_[key >> 6] >> (key & 63) & 1) == 0) return;
  if (const int one = one_byte_[text[e - 1]]; one != 0) note(one - 1);
  for (int id1 = buckets_[Bucket(key)]; id1 != 0; id1 = next_[id1 - 1]) {
    const int id = id1 - 1;
    const int m = lengths_[id];
    if (key_of_[id] != key || m > e) continue;
    // The first 8 bytes at once, which drops nearly every other word that
    // ends so without a call; they lie within what may be read past the
    // end.
    uint64_t head;
    std::memcpy(&head, text + e - m, sizeof head);
    if (m < 8) head &= (uint64_t{1} << (8 * m)) - 1;
    if (head == head_[id] &&
        (m <= 8 || std::memcmp(text + e - m + 8, words_[id] + 8,
                               static_cast<size_t>(m - 8)) == 0))
      note(id);
  }
}

__attribute__((always_inline)) inline void WordSetFinder::CheckEnds(
    const uint8_t* text, int n, int base, uint64_t blanks, uint64_t may,
    Found* found) const {
  uint64_t ends = RunEnds(n, base, blanks) & may;
  while (ends != 0) {
    const int e = base + __builtin_ctzll(ends);
    ends &= ends - 1;
    Check(text, e, found);
  }
}

int WordSetFinder::InPlain(const uint8_t* text, int n, uint8_t* ids) const {
  Found found;
  found.ids = ids;
  for (int base = 0; base <= n; base += 64) {
    uint64_t ends = BlankMask(text + base);
    CheckEnds(text, n, base, ends, ~uint64_t{0}, &found);
  }
  return found.count;
}

#if defined(QUORVIN_SSSE3_FILTER)
namespace {

// The groups whose words can have byte v at the place nibbles[k] and
// nibbles[k + 1] stand for.
__attribute__((target("ssse3"), always_inline)) inline __m128i Groups16(
    const uint8_t (*nibbles)[16], int k, __m128i v) {
  const __m128i low = _mm_set1_epi8(0x0f);
  const __m128i lows =
      _mm_load_si128(reinterpret_cast<const __m128i*>(nibbles[k]));
  const __m128i highs =
      _mm_load_si128(reinterpret_cast<const __m128i*>(nibbles[k + 1]));
  return _mm_and_si128(
      _mm_shuffle_epi8(lows, _mm_and_si128(v, low)),
      _mm_shuffle_epi8(highs, _mm_and_si128(_mm_srli_epi16(v, 4), low)));
}

// Lane i set where a word's group can end at p + i, with last holding
// p[i - 1] and before p[i - 2]: the four nibbles of the two bytes share a
// group's bit.
__attribute__((target("ssse3"), always_inline)) inline unsigned MayEnd16(
    const uint8_t (*nibbles)[16], __m128i last, __m128i before) {
  const __m128i none = _mm_cmpeq_epi8(
      _mm_and_si128(Groups16(nibbles, 0, last), Groups16(nibbles, 2, before)),
      _mm_setzero_si128());
  return ~static_cast<unsigned>(_mm_movemask_epi8(none)) & 0xffff;
}

}  // namespace

__attribute__((target("ssse3"), always_inline)) inline int
WordSetFinder::InSsse3Body(const uint8_t* text, int n, uint8_t* ids) const {
  Found found;
  found.ids = ids;
  for (int base = 0; base <= n; base += 64) {
    const uint8_t* const p = text + base;
    uint64_t may = 0;
    for (int k = 0; k < 4; ++k) {
      const __m128i last =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k - 1));
      // Within the first 16 bytes the byte two before the lane is not read:
      // lane 0 there is no end, and the others take it from last.
      const __m128i before =
          base == 0 && k == 0
              ? _mm_slli_si128(last, 1)
              : _mm_loadu_si128(
                    reinterpret_cast<const __m128i*>(p + 16 * k - 2));
      may |= uint64_t{MayEnd16(nibbles_, last, before)} << (16 * k);
    }
    if (may == 0) continue;
    uint64_t ends = BlankMask(p);
    CheckEnds(text, n, base, ends, may, &found);
  }
  return found.count;
}

// The AVX2 filter's tables, held in registers across a record loop.
struct WordSetFinder::Nibbles32 {
  __m256i nibbles[2 * kTailBytes];
  __m256i low;
  __m256i blank;

  __attribute__((target("avx2"),
                 always_inline)) explicit Nibbles32(const uint8_t (*from)[16]) {
    for (int k = 0; k < 2 * kTailBytes; ++k) {
      nibbles[k] = _mm256_broadcastsi128_si256(
          _mm_load_si128(reinterpret_cast<const __m128i*>(from[k])));
    }
    low = _mm256_set1_epi8(0x0f);
    blank = _mm256_set1_epi8(' ');
  }
  // The groups whose words can have byte v k places before their end.
  __attribute__((target("avx2"), always_inline)) __m256i Groups(
      int k, __m256i v) const {
    return _mm256_and_si256(
        _mm256_shuffle_epi8(nibbles[2 * k], _mm256_and_si256(v, low)),
        _mm256_shuffle_epi8(nibbles[2 * k + 1],
                            _mm256_and_si256(_mm256_srli_epi16(v, 4), low)));
  }
  // Bit i set where a word can end at text + base + i by its last four
  // bytes, whatever comes after.
  __attribute__((target("avx2"), always_inline)) uint64_t May(
      const uint8_t* text, int base) const {
    static_assert(kTailBytes == 4);
    uint64_t may = 0;
    for (int h = 0; h < 2; ++h) {
      const uint8_t* const q = text + base + 32 * h;
      // Lane i takes the bytes 1 to 4 places before its end. Within the
      // first 32 bytes only the one before the text is read, and the others
      // are shifted in from it behind zeroes: an end whose bytes would lie
      // further back is too early for a word that long.
      const __m256i b1 =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q - 1));
      __m256i b2, b3, b4;
      if (base == 0 && h == 0) {
        const __m256i lower = _mm256_permute2x128_si256(b1, b1, 0x08);
        b2 = _mm256_alignr_epi8(b1, lower, 15);
        b3 = _mm256_alignr_epi8(b1, lower, 14);
        b4 = _mm256_alignr_epi8(b1, lower, 13);
      } else {
        b2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q - 2));
        b3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q - 3));
        b4 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q - 4));
      }
      const __m256i groups =
          _mm256_and_si256(_mm256_and_si256(Groups(0, b1), Groups(1, b2)),
                           _mm256_and_si256(Groups(2, b3), Groups(3, b4)));
      const __m256i none = _mm256_cmpeq_epi8(groups, _mm256_setzero_si256());
      may |= uint64_t{~static_cast<uint32_t>(_mm256_movemask_epi8(none))}
             << (32 * h);
    }
    return may;
  }
  __attribute__((target("avx2"), always_inline)) uint64_t Blanks(
      const uint8_t* p) const {
    uint64_t blanks = 0;
    for (int k = 0; k < 2; ++k) {
      const __m256i here =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
      blanks |= uint64_t{static_cast<uint32_t>(
                    _mm256_movemask_epi8(_mm256_cmpeq_epi8(here, blank)))}
                << (32 * k);
    }
    return blanks;
  }
  // Whether any run end of text[0 .. n-1] gets through the filter. Makes no
  // call, so that a loop of it keeps the tables in registers: every vector
  // register is lost across a call.
  __attribute__((target("avx2"), always_inline)) bool MayHold(
      const uint8_t* text, int n) const {
    for (int base = 0; base <= n; base += 64) {
      const uint64_t may = May(text, base);
      if (may != 0 && (RunEnds(n, base, Blanks(text + base)) & may) != 0)
        return true;
    }
    return false;
  }
};

__attribute__((target("ssse3"))) int WordSetFinder::InSsse3(
    const uint8_t* text, int n, uint8_t* ids) const {
  return InSsse3Body(text, n, ids);
}

__attribute__((target("avx2"))) int WordSetFinder::InAvx2(const uint8_t* text,
                                                          int n,
                                                          uint8_t* ids) const {
  const Nibbles32 v(nibbles_);
  Found found;
  found.ids = ids;
  for (int base = 0; base <= n; base += 64) {
    const uint64_t may = v.May(text, base);
    if (may == 0) continue;
    CheckEnds(text, n, base, v.Blanks(text + base), may, &found);
  }
  return found.count;
}

__attribute__((target("ssse3"))) int32_t WordSetFinder::LastInSsse3(
    const uint8_t* at, int32_t last, int record_size, uint8_t* ids,
    int* found) const {
  for (int32_t j = last; j >= 0; --j) {
    const RecordText text = TextOf(at + j * record_size, record_size);
    if ((*found = InSsse3Body(text.chars, text.length, ids)) > 0) return j;
  }
  return -1;
}

__attribute__((target("avx2"))) int32_t WordSetFinder::LastInAvx2(
    const uint8_t* at, int32_t last, int record_size, uint8_t* ids,
    int* found) const {
  const Nibbles32 v(nibbles_);
  for (int32_t j = last; j >= 0; --j) {
    const RecordText text = TextOf(at + j * record_size, record_size);
    if (__builtin_expect(v.MayHold(text.chars, text.length), 0) &&
        (*found = InAvx2(text.chars, text.length, ids)) > 0)
      return j;
  }
  return -1;
}

#define QUORVIN_AVX512 "avx512f,avx512bw,avx512vbmi"

// The AVX-512 filter's tables, held in registers across a record loop.
struct WordSetFinder::Tails64 {
  __m512i low[kTailBytes];   // entries 0 to 63
  __m512i high[kTailBytes];  // entries 64 to 127
  __m512i blank;

  __attribute__((target(QUORVIN_AVX512),
                 always_inline)) explicit Tails64(const uint8_t (*tails)[128]) {
    for (int k = 0; k < kTailBytes; ++k) {
      low[k] = _mm512_load_si512(reinterpret_cast<const __m512i*>(tails[k]));
      high[k] =
          _mm512_load_si512(reinterpret_cast<const __m512i*>(tails[k] + 64));
    }
    blank = _mm512_set1_epi8(' ');
  }
  // The groups of table k for the bytes of v, by their low seven bits.
  __attribute__((target(QUORVIN_AVX512), always_inline)) __m512i Of(
      int k, __m512i v) const {
    return _mm512_permutex2var_epi8(low[k], v, high[k]);
  }
  // Bit i set where a word can end at text + base + i by its last four
  // bytes, whatever comes after.
  __attribute__((target(QUORVIN_AVX512), always_inline)) uint64_t May(
      const uint8_t* text, int base) const {
    static_assert(kTailBytes == 4);
    const uint8_t* const p = text + base;
    // Lane i takes the bytes 1 to 4 places before its end. Within the first
    // 64 bytes only the one before the text is read: the lanes whose bytes
    // would lie further back are zero, and an end there is too early for a
    // word that long.
    const int lead = base == 0;
    const uint64_t all = ~uint64_t{0};
    const __m512i b1 = _mm512_loadu_si512(p - 1);
    const __m512i b2 = _mm512_maskz_loadu_epi8(all << lead, p - 2);
    const __m512i b3 = _mm512_maskz_loadu_epi8(all << 2 * lead, p - 3);
    const __m512i b4 = _mm512_maskz_loadu_epi8(all << 3 * lead, p - 4);
    const __m512i groups = _mm512_and_si512(
        _mm512_ternarylogic_epi64(Of(0, b1), Of(1, b2), Of(2, b3), 0x80),
        Of(3, b4));
    return _mm512_test_epi8_mask(groups, groups);
  }
  __attribute__((target(QUORVIN_AVX512), always_inline)) uint64_t Blanks(
      const uint8_t* p) const {
    return _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p), blank);
  }
  // Whether any run end of text[0 .. n-1] gets through the filter. Makes no
  // call, so that a loop of it keeps the tables in registers: every vector
  // register is lost across a call.
  __attribute__((target(QUORVIN_AVX512), always_inline)) bool MayHold(
      const uint8_t* text, int n) const {
    for (int base = 0; base <= n; base += 64) {
      const uint64_t may = May(text, base);
      if (may != 0 && (RunEnds(n, base, Blanks(text + base)) & may) != 0)
        return true;
    }
    return false;
  }
};

__attribute__((target(QUORVIN_AVX512))) int WordSetFinder::InAvx512(
    const uint8_t* text, int n, uint8_t* ids) const {
  const Tails64 t(tails_);
  Found found;
  found.ids = ids;
  for (int base = 0; base <= n; base += 64) {
    const uint64_t may = t.May(text, base);
    if (may == 0) continue;
    CheckEnds(text, n, base, t.Blanks(text + base), may, &found);
  }
  return found.count;
}

__attribute__((target(QUORVIN_AVX512))) int32_t WordSetFinder::LastInAvx512(
    const uint8_t* at, int32_t last, int record_size, uint8_t* ids,
    int* found) const {
  const Tails64 t(tails_);
  for (int32_t j = last; j >= 0; --j) {
    const RecordText text = TextOf(at + j * record_size, record_size);
    if (__builtin_expect(t.MayHold(text.chars, text.length), 0) &&
        (*found = InAvx512(text.chars, text.length, ids)) > 0)
      return j;
  }
  return -1;
}
#undef QUORVIN_AVX512
#else
int WordSetFinder::InSsse3(const uint8_t* text, int n, uint8_t* ids) const {
  return InPlain(text, n, ids);
}
int WordSetFinder::InAvx512(const uint8_t* text, int n, uint8_t* ids) const {
  return InPlain(text, n, ids);
}
int32_t WordSetFinder::LastInAvx512(const uint8_t* at, int32_t last,
                                    int record_size, uint8_t* ids,
                                    int* found) const {
  return LastIn(at, last, record_size, ids, found);
}
int WordSetFinder::InAvx2(const uint8_t* text, int n, uint8_t* ids) const {
  return InPlain(text, n, ids);
}
int32_t WordSetFinder::LastInSsse3(const uint8_t* at, int32_t last,
                                   int record_size, uint8_t* ids,
                                   int* found) const {
  return LastIn(at, last, record_size, ids, found);
}
int32_t WordSetFinder::LastInAvx2(const uint8_t* at, int32_t last,
                                  int record_size, uint8_t* ids,
                                  int* found) const {
  return LastIn(at, last, record_size, ids, found);
}
#endif

int32_t WordSetFinder::LastIn(const uint8_t* at, int32_t last, int record_size,
                              uint8_t* ids, int* found) const {
  switch (filter_) {
    case Filter::kAvx512:
      return LastInAvx512(at, last, record_size, ids, found);
    case Filter::kAvx2:
      return LastInAvx2(at, last, record_size, ids, found);
    case Filter::kSsse3:
      return LastInSsse3(at, last, record_size, ids, found);
    case Filter::kPlain:
      break;
  }
  for (int32_t j = last; j >= 0; --j) {
    const RecordText text = TextOf(at + j * record_size, record_size);
    if ((*found = InPlain(text.chars, text.length, ids)) > 0) return j;
  }
  return -1;
}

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
    if (!e.pending && e.first == first && e.length == word.length() &&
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
  Entry* e = Take();
  e->first = first;
  e->answer = answer;
  e->pending = false;
  e->line = 0;
  e->length = static_cast<uint8_t>(word.length());
  std::memcpy(e->chars, word.data(), e->length);
  if (record == nullptr) return nullptr;
  std::memcpy(e->record, record, sizeof e->record);
  return e->record;
}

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
    if (e.first == 0 && e.length == word.length() &&
        std::memcmp(e.chars, word.data(), e.length) == 0) {
      e.line = line_;
      return k;
    }
  }
  Entry* e = Take();
  e->first = 0;
  e->answer = -1;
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
        e.first = -1;  // never wanted again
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
  // the answers kept are valid for until the next Recheck.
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
  // One word alone is looked for as FINDIT looks for it: the set's table
  // costs more than it saves then.
  Str255 one;
  if (finder.size() == 1)
    one.Assign(entries_[only].chars, entries_[only].length);
  Needle needle(one);

  alignas(64) uint8_t buf[kChunkBytes + kReadSlack + WordFinder::kReadAhead];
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
    // Each loop runs until its next hit, so that the one that looks for a
    // single word stays as tight as FINDIT's.
    for (int32_t j = got - 1; j >= 0 && finder.size() > 0; --j) {
      if (finder.size() == 1) {
        for (; j >= 0; --j) {
          const RecordText text =
              TextOf(at + j * kBrainRecordSize, kBrainRecordSize);
          if (Holds(needle, text.chars, text.length)) break;
        }
        if (j < 0) break;
        take(only, j);
        continue;
      }
      int found = 0;
      j = finder.LastIn(at, j, kBrainRecordSize, ids, &found);
      if (j < 0) break;
      for (int f = 0; f < found; ++f) take(ids[f], j);
      if (finder.size() == 1) {
        for (int k = 0; k < used_; ++k)
          if (entries_[k].pending && entries_[k].answer < 0) only = k;
        one.Assign(entries_[only].chars, entries_[only].length);
        needle = Needle(one);
      }
    }
    end = start;
  }
  brain.position = whole;
  for (int k = 0; k < used_; ++k) entries_[k].pending = false;
  return true;
}

int16_t FINDIT(const Str255& word, int16_t first, DataFile& brain,
               RecallMemo* memo, const uint8_t** record) {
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
  PassLock lock(brain, LockMode::kShared, /*may_recover=*/false);
  if (!lock.held() || StopSignal() != 0) return -1;
  // Taken under the lock: that is the state this pass reads.
  FileIdentity id;
  const bool known = brain.file->Identity(&id);
  if (!known) id.size = brain.file->Size();
  const int32_t whole = WholeRecordsIn(brain, id.size);

  alignas(64) uint8_t buf[kChunkBytes + kReadSlack + WordFinder::kReadAhead];
  const Needle needle(word);
  int16_t result = -1;
  const uint8_t* hit = nullptr;
  // The answer is the last record that holds the word, so the search runs
  // from the end and stops at the first hit: a word among recent lines
  // costs a fraction of a pass.
  int32_t chunk = kFirstChunkRecords;
  for (int32_t end = whole; end > first && result < 0;) {
    if (StopSignal() != 0) return -1;
    const int32_t start = std::max<int32_t>(first, end - chunk);
    chunk = kChunkRecords;
    // Asking for exactly the records there are spares the read at the end
    // that would only find the end of the file.
    int32_t got;
    const uint8_t* const at = ReadChunk(brain, start, end, buf, &got);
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
