// One conversation turn (PROCESS) on large knowledge bases, against floors:
// what it costs at least to look at each file the turn reads, once.
//
// A turn must reread its files every time, so the floors are the physical
// limit. Four of them, over the same bytes (every file the turn reads, whole,
// once):
//   heap   copying from a heap image of the files, 64 KiB at a time;
//   touch  reading every byte of the files' own page-cache pages through a
//          read-only mapping made for the measurement only;
//   copy   copying those pages into a 64 KiB buffer through that mapping;
//   pread  reading the files through the kernel into a 64 KiB buffer;
// and beside them, reading the files in the 256 KiB pieces a long recall
// search reads after its first (pread256), to show how much of a turn's
// gain over the pread floor comes from making fewer reads.
// The heap image can sit in other page sizes than the page cache does, so
// only the mapped floors say what the files themselves cost. Each shape is
// built twice: written as whole files, and grown record by record as the
// program grows them, which lays the pages out differently.
// Each turn is timed with the best word filter the machine runs, or with
// each of them (--word_filter=all, or one by name); the near-miss shapes
// are the word search's worst cases.
// With --benchmark_repetitions the table keeps each one's fastest run; the
// repetitions of all the benchmarks are run interleaved unless
// --benchmark_enable_random_interleaving=false is given, so that a spell of
// load on a shared machine does not fall on one of them alone.
// The product itself never maps a data file: another copy of the program
// may truncate it at any moment, and a mapped reader then dies of SIGBUS.
#include <benchmark/benchmark.h>
#include <emmintrin.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/process.h"
#include "engine/similarity_count.h"
#include "engine/word_search.h"
#include "screen/primitives.h"
#include "store/config.h"
#include "store/locks.h"
#include "store/posix_file.h"
#include "testing/forwarding_file.h"
#include "testing/memory_console.h"

namespace quorvin {

// Where a taught pattern would be shown; no benchmarked line teaches one.
constexpr ScreenPos kPatternAt = {15, 1};
namespace {

constexpr char kLine[] = "my name is Bob";
constexpr size_t kPiece = 65536;
constexpr size_t kLongPiece = 1028 * 255;

// Counts the bytes read through each file, and can leave out the shared
// locks of a pass, to show what they cost.
class WrappedFileSystem : public WrappingFileSystem {
 public:
  WrappedFileSystem(FileSystem* base, bool shared_locks)
      : WrappingFileSystem(base), base_(base), shared_locks_(shared_locks) {}
  std::map<std::string, uint64_t> bytes_read;
  std::map<std::string, uint64_t> reads;  // ReadAt calls

  // The directory's own stamp, as the program sees it: without it every
  // pass would look at each name and for a journal, which the program
  // spares while the directory stays as it was.
  bool DirectoryStamp(FileIdentity* id, bool* settled) override {
    return base_->DirectoryStamp(id, settled);
  }

 private:
  class File : public ForwardingFile {
   public:
    File(std::unique_ptr<RawFile> f, uint64_t* counter, uint64_t* reads,
         bool shared_locks)
        : ForwardingFile(std::move(f)),
          counter_(counter),
          reads_(reads),
          shared_locks_(shared_locks) {}
    size_t ReadAt(uint64_t off, uint8_t* buf, size_t n) override {
      size_t got = ForwardingFile::ReadAt(off, buf, n);
      *counter_ += got;
      ++*reads_;
      return got;
    }
    int Lock(LockMode mode) override {
      if (mode == LockMode::kShared && !shared_locks_) return 0;
      exclusive_ = mode == LockMode::kExclusive;
      return ForwardingFile::Lock(mode);
    }
    void Unlock() override {
      if (shared_locks_ || exclusive_) ForwardingFile::Unlock();
      exclusive_ = false;
    }

   private:
    uint64_t* counter_;
    uint64_t* reads_;
    bool shared_locks_;
    bool exclusive_ = false;
  };
  std::unique_ptr<RawFile> Wrap(const std::string& name,
                                std::unique_ptr<RawFile> f) override {
    return std::make_unique<File>(std::move(f), &bytes_read[name], &reads[name],
                                  shared_locks_);
  }
  FileSystem* base_;
  bool shared_locks_;
};

// Waits until every persona's directory has settled (store/locks.h): a
// conversation's turn in a persona made seconds ago looks at each name
// until it has, and a persona in use is seldom that new.
void WaitUntilSettled(const std::vector<std::filesystem::path>& dirs) {
  for (const std::filesystem::path& dir : dirs) {
    for (;;) {
      // A new one each time: one that saw the stamp unsettled does not ask
      // again until it could have settled.
      PosixFileSystem fs(dir.string());
      FileIdentity stamp;
      bool settled = false;
      if (!fs.DirectoryStamp(&stamp, &settled) || settled) break;
      usleep(100000);
    }
  }
}

std::string Sentence(std::mt19937& rng) {
  static const char* const kWords[] = {
      "the",    "weather", "is",     "nice",    "today",   "and",    "i",
      "went",   "to",      "market", "with",    "my",      "sister", "we",
      "bought", "apples",  "bread",  "later",   "it",      "rained", "a",
      "lot",    "so",      "stayed", "home",    "reading", "old",    "books",
      "about",  "ships",   "trains", "friends", "music",   "was"};
  const size_t target = 20 + rng() % 41;
  std::string s;
  while (s.size() < target) {
    if (!s.empty()) s += ' ';
    s += kWords[rng() % (sizeof kWords / sizeof kWords[0])];
  }
  return s.substr(0, target);
}

// A line that ten pattern rules can fit, each capturing another name.
constexpr char kNames[] =
    "my friends are Alice Bob Carol Dave Erin Frank Grace Heidi Ivan Judy";

// What the pattern rules of a shape are.
enum Patterns {
  kNamePatterns,  // "my name is #1" (or, with names, one of the names)
  kEachWord,      // one for each word of the line, capturing it
  kTwoWords,      // distinct two-word patterns, each fitting the line
};

// How a shape's brain and rules are made: sentences from a few words with
// rules that fit the line or not, or a recall chain (see ChainPersona).
enum Persona { kSentences, kChainVocabulary, kChainDistinct };

struct Shape {
  const char* name;
  int brain;    // brain records
  int word_at;  // the record holding the line (and so its words); -1 none
  int rules;
  int pattern_rules;  // of which `fitting` fit the line and capture "Bob"
  int fitting;
  int code;                  // what the turn must answer
  const char* line = kLine;  // the typed line
  // With kNames: the fitting patterns capture this many different names in
  // turn instead.
  int names = 0;
  Persona persona = kSentences;
  Patterns patterns = kNamePatterns;
  // Every brain record is this text repeated to 254 characters; nullptr
  // for sentences of common words.
  const char* brain_text = nullptr;
};

// Fourteen words that end in the same five bytes as every run of the
// brain, and ten that end in the same eight: 97 and 99 characters.
constexpr char kNearMiss[] =
    "Awater Bwater Cwater Dwater Ewater Fwater Gwater Hwater Iwater Jwater "
    "Kwater Lwater Mwater Nwater";
constexpr char kSharedTail[] =
    "Aseawater Bseawater Cseawater Dseawater Eseawater Fseawater Gseawater "
    "Hseawater Iseawater Jseawater";

// The chain personas: K pattern rules, all the same pattern, and a full
// brain of 254-character records. The typed line is the line of chain word
// 0; the line of word j fits every rule, which captures word j, whose
// latest record is record j; that record's first 99 characters are the
// line of word j + 1. So each of the K rules changes the line, and each
// word's latest record lies j records from the start: a pass for each link
// would read nearly all of the brain K times.
//   kChainVocabulary: the records' words come from a vocabulary of 5000,
//     the line of word j is the word and a fixed sentence of them;
//   kChainDistinct: every word of every record is another, and the line of
//     word j is one blank-free run, so that its tails are all new too: the
//     most a table over the brain can be asked to hold.
std::string ChainWord(int j) {
  char w[16];
  std::snprintf(w, sizeof w, "C%05d", j);
  return w;
}

const Shape kShapes[] = {
    // The design maximum: a full brain, ten pattern rules that fit.
    {"recall_32767_brain_1000_rules", kMaxRecords, 30000, 1000, 100, 10, 1},
    // The same with a word no record holds: a full pass is unavoidable.
    {"miss_32767_brain_1000_rules", kMaxRecords, -1, 1000, 100, 10, 0},
    {"patterns_20000_rules_32000_brain", 32000, -1, 20000, 20000, 20000, 0},
    // Ten fitting patterns that capture ten different names no line holds.
    {"names_32767_brain_1000_rules", kMaxRecords, -1, 1000, 100, 10, 0, kNames,
     10},
    // Every other rule fits, and each recall gives back the very line.
    {"same_line_20000_rules_32000_brain", 32000, 30000, 20000, 20000, 10000, 1},
    {"classes_1000_rules", kMaxRecords, -1, 1000, 0, 0, -2},
    {"classes_32767_rules", kMaxRecords, -1, kMaxRecords, 0, 0, -2},
    // Fourteen captured words none of which a record holds, though every
    // run of every record ends in their last five bytes.
    {"near_miss_14_words_32767_brain", kMaxRecords, -1, 1000, 14, 14, 0,
     kNearMiss, 0, kSentences, kEachWord, "water"},
    // The same words where every run is as long as they are: only the
    // byte six places before an end tells them from the runs.
    {"near_miss_14_words_long_runs_32767_brain", kMaxRecords, -1, 1000, 14, 14,
     0, kNearMiss, 0, kSentences, kEachWord, "Xwater"},
    // Ten words that share their last eight bytes with every run, which is
    // as long as they are: no filter of eight bytes tells them apart.
    {"shared_tail_8_10_words_32767_brain", kMaxRecords, -1, 1000, 10, 10, 0,
     kSharedTail, 0, kSentences, kEachWord, "Xseawater"},
    // As many distinct two-word patterns as there can be rules, each
    // fitting the line and capturing a word no record holds.
    {"two_word_patterns_32767_rules", kMaxRecords, -1, kMaxRecords, kMaxRecords,
     kMaxRecords, 0, "hello Zed", 0, kSentences, kTwoWords},
    {"chain_1000", kMaxRecords, -1, 1000, 1000, 1000, 1, kLine, 0,
     kChainVocabulary},
    {"chain_32767", kMaxRecords, -1, kMaxRecords, kMaxRecords, kMaxRecords, 1,
     kLine, 0, kChainVocabulary},
    {"chain_32767_distinct", kMaxRecords, -1, kMaxRecords, kMaxRecords,
     kMaxRecords, 1, kLine, 0, kChainDistinct},
};

// A chain persona's words, records and the line of each chain word.
class ChainPersona {
 public:
  explicit ChainPersona(Persona persona) : persona_(persona), rng_(1234) {
    std::set<std::string> seen;
    while (vocabulary_.size() < 5000) {
      std::string w;
      const size_t length = 2 + rng_() % 8;
      for (size_t i = 0; i < length; ++i) w += char('a' + rng_() % 26);
      if (seen.insert(w).second) vocabulary_.push_back(w);
    }
    if (persona_ == kChainVocabulary) {
      // The sentence after the word fills the line to 99 characters.
      while (sentence_.size() < 93) {
        sentence_ += ' ';
        sentence_ += NextWord();
      }
      sentence_.resize(93);
      if (sentence_.back() == ' ') sentence_.back() = 'x';
    }
  }
  std::string Line(int j) const {
    if (persona_ == kChainVocabulary) return ChainWord(j) + sentence_;
    const std::string head = ChainWord(j) + "?";
    return head + std::string(99 - head.size(), 'x');
  }
  std::string Pattern() const {
    if (persona_ == kChainVocabulary) return "#1" + sentence_;
    return "#1?" + std::string(99 - 7, 'x');
  }
  // Record n of a brain whose first `links` records hold the chain.
  std::string Record(int n, int links) {
    std::string r;
    if (n < links) r = Line(n + 1) + " " + ChainWord(n);
    while (r.size() < 254) {
      if (!r.empty()) r += ' ';
      r += NextWord();
    }
    r.resize(254);
    return r;
  }

 private:
  std::string NextWord() {
    if (persona_ == kChainVocabulary) return vocabulary_[rng_() % 5000];
    // Every word another: a counter's digits in base 26, scrambled.
    uint64_t v = (next_++ * 0x9e3779b1ull) % 308915776ull;  // 26^6
    std::string w;
    for (int i = 0; i < 6; ++i, v /= 26) w += char('a' + v % 26);
    return w;
  }
  Persona persona_;
  std::mt19937 rng_;
  std::vector<std::string> vocabulary_;
  std::string sentence_;
  uint64_t next_ = 1;
};

enum Layout { kWhole, kGrown };
const char* const kLayoutNames[] = {"whole", "grown"};

// One knowledge base on disk, its memory image, and what a turn reads.
struct Base {
  const Shape* shape;
  Layout layout;
  std::string label;
  std::filesystem::path dir;
  std::map<std::string, std::vector<uint8_t>> image;
  std::map<std::string, uint64_t> turn_reads;  // bytes one turn read
  uint64_t turn_preads = 0;                    // reads one turn made
  // The files a turn reads; the floors read each of them once, whole.
  std::vector<std::string> read_once;
  uint64_t floor_bytes = 0;
  std::string line;    // the typed line
  std::string answer;  // the line as the turn leaves it
};

Base Build(const Shape& shape, Layout layout) {
  Base base;
  base.shape = &shape;
  base.layout = layout;
  base.label = std::string(shape.name) + "/" + kLayoutNames[layout];
  base.dir = std::filesystem::temp_directory_path() /
             ("quorvin-bench-" + std::string(shape.name) + "-" +
              kLayoutNames[layout] + "-" + std::to_string(getpid()));
  std::filesystem::remove_all(base.dir);
  std::filesystem::create_directories(base.dir);
  PosixFileSystem fs(base.dir.string());
  FILESOBJECT files;
  OpenDataFiles(fs, files);
  CONFIG(fs, files);

  std::mt19937 rng(42);
  const bool chain = shape.persona != kSentences;
  ChainPersona persona(chain ? shape.persona : kChainVocabulary);
  base.line = chain ? persona.Line(0) : shape.line;
  base.answer = chain ? persona.Line(shape.rules) : shape.line;
  // The layouts are the ones PUTREC writes.
  std::vector<uint8_t> brain(size_t(shape.brain) * 255);
  for (int32_t n = 0; n < shape.brain; ++n) {
    std::string text;
    if (chain) {
      text = persona.Record(n, shape.rules);
    } else if (n == shape.word_at) {
      text = shape.line;
    } else if (shape.brain_text != nullptr) {
      while (text.size() < 254) text += std::string(shape.brain_text) + " ";
      text.resize(254);
    } else {
      text = Sentence(rng);
    }
    EncodeRecord(reinterpret_cast<const uint8_t*>(text.data()),
                 static_cast<int>(text.size()), 255, &brain[size_t(n) * 255]);
  }
  std::vector<uint8_t> trans(size_t(shape.rules) * 99);
  std::vector<uint8_t> tranh(size_t(shape.rules));
  if (chain) {
    const std::string text = persona.Pattern();
    for (int n = 0; n < shape.rules; ++n) {
      EncodeRecord(reinterpret_cast<const uint8_t*>(text.data()),
                   static_cast<int>(text.size()), 99, &trans[size_t(n) * 99]);
      tranh[size_t(n)] = kPatternRule;
    }
  }
  const int pattern_every =
      shape.pattern_rules ? shape.rules / shape.pattern_rules : 0;
  int patterns = 0;
  for (int n = 0; n < shape.rules && !chain; ++n) {
    std::string text;
    uint8_t kind;
    if (pattern_every && n % pattern_every == 0 &&
        patterns < shape.pattern_rules) {
      kind = kPatternRule;
      // The fitting ones are spread out; the others have another word count.
      const int every = shape.pattern_rules / shape.fitting;
      if (shape.patterns == kEachWord) {
        // The line's words in turn, each replaced by the placeholder.
        std::string words = shape.line;
        size_t at = 0;
        for (int k = 0; k < patterns % 14 && at != std::string::npos; ++k)
          at = words.find(' ', at) + 1;
        const size_t end = std::min(words.find(' ', at), words.size());
        text = words.substr(0, at) + "#1" + words.substr(end);
      } else if (shape.patterns == kTwoWords) {
        // The line's first word with two of its bytes changed: distinct
        // for every rule, and each one fits.
        std::string first = shape.line;
        first.resize(first.find(' '));
        static const int kPairs[10][2] = {{0, 1}, {0, 2}, {0, 3}, {0, 4},
                                          {1, 2}, {1, 3}, {1, 4}, {2, 3},
                                          {2, 4}, {3, 4}};
        const int* pair = kPairs[patterns % 10];
        first[size_t(pair[0])] = static_cast<char>('0' + patterns / 10 % 60);
        first[size_t(pair[1])] = static_cast<char>('0' + patterns / 600 % 60);
        text = first + " #1";
      } else if (patterns % every != 0) {
        text = "where is the #1 now";
      } else if (shape.names == 0) {
        text = "my name is #1";
      } else {
        // The name after the first three words, a different one each time.
        std::string words = shape.line;
        size_t at = 0;
        for (int k = 0; k < 3 + (patterns / every) % shape.names; ++k)
          at = words.find(' ', at) + 1;
        text = words.substr(0, at) + "#1" +
               words.substr(std::min(words.find(' ', at), words.size()));
      }
      ++patterns;
    } else {
      kind = static_cast<uint8_t>(kSadRule + rng() % 5);
      text = Sentence(rng);
    }
    EncodeRecord(reinterpret_cast<const uint8_t*>(text.data()),
                 static_cast<int>(text.size()), 99, &trans[size_t(n) * 99]);
    tranh[size_t(n)] = kind;
  }
  base.image["brain32.dat"] = brain;
  base.image["trans32.dat"] = trans;
  base.image["tranh32.dat"] = tranh;
  if (layout == kWhole) {
    for (const auto& [name, bytes] : base.image) {
      FILE* f = std::fopen((base.dir / name).c_str(), "wb");
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
  } else {
    // One record at a time through the store, as conversations write them.
    for (int32_t n = 0; n < shape.brain; ++n)
      WriteRecord(files.BRAINFILE, static_cast<int16_t>(n),
                  &brain[size_t(n) * 255]);
    for (int32_t n = 0; n < shape.rules; ++n) {
      WriteRecord(files.TRANSFILE, static_cast<int16_t>(n),
                  &trans[size_t(n) * 99]);
      WriteRecord(files.TRANHFILE, static_cast<int16_t>(n), &tranh[size_t(n)]);
    }
  }
  CloseDataFiles(files);

  // One counted turn tells which files a turn reads.
  WrappedFileSystem counting(&fs, true);
  FILESOBJECT counted;
  OpenDataFiles(counting, counted);
  MemoryConsole con;
  ShortString<99> line(base.line);
  int16_t code = PROCESS(line, counted, con, kPatternAt);
  if (line.view() != base.answer)
    std::fprintf(stderr, "%s: the line is not the one expected\n",
                 base.label.c_str());
  if (shape.code != -2 && code != shape.code)
    std::fprintf(stderr, "%s: unexpected code %d\n", base.label.c_str(), code);
  base.turn_reads = counting.bytes_read;
  for (const auto& [name, n] : counting.reads) base.turn_preads += n;
  for (const auto& [name, bytes] : base.turn_reads) {
    if (bytes == 0) continue;
    base.read_once.push_back(name);
    base.floor_bytes += base.image[name].size();
  }
  return base;
}

std::vector<Base>& Bases() {
  static std::vector<Base> bases;
  return bases;
}

// The word filters a run measures turns with: --word_filter=NAME, or all
// the machine runs; the best one alone unless told.
std::vector<WordSetFinder::Filter>& Filters() {
  static std::vector<WordSetFinder::Filter> filters = {WordSetFinder::Best()};
  return filters;
}

void Turn(benchmark::State& state, bool shared_locks) {
  Base& base = Bases()[static_cast<size_t>(state.range(0))];
  const auto filter = static_cast<WordSetFinder::Filter>(state.range(1));
  WordSetFinder::SetDefault(filter);
  PosixFileSystem posix(base.dir.string());
  WrappedFileSystem fs(&posix, shared_locks);
  FILESOBJECT files;
  OpenDataFiles(fs, files);
  MemoryConsole con;
  for (auto _ : state) {
    ShortString<99> line(base.line);
    benchmark::DoNotOptimize(PROCESS(line, files, con, kPatternAt));
  }
  WordSetFinder::SetDefault(WordSetFinder::Best());
  state.SetLabel(base.label + "@" + WordSetFinder::Name(filter));
}

void BM_Turn(benchmark::State& state) { Turn(state, true); }
// Without the shared locks of the passes, to show what they cost.
void BM_TurnNoLocks(benchmark::State& state) { Turn(state, false); }

void BM_HeapCopy(benchmark::State& state) {
  Base& base = Bases()[static_cast<size_t>(state.range(0))];
  static uint8_t piece[kPiece];
  for (auto _ : state) {
    for (const std::string& name : base.read_once) {
      const std::vector<uint8_t>& img = base.image[name];
      for (size_t at = 0; at < img.size(); at += kPiece) {
        std::memcpy(piece, img.data() + at, std::min(kPiece, img.size() - at));
        benchmark::ClobberMemory();
      }
    }
  }
  state.SetLabel(base.label);
}

// The files' page-cache pages, mapped read-only and faulted in before the
// measurement, so that only the streaming of the bytes is timed.
struct Mappings {
  explicit Mappings(const Base& base) {
    for (const std::string& name : base.read_once) {
      const size_t size = base.image.at(name).size();
      FILE* f = std::fopen((base.dir / name).c_str(), "rb");
      void* p = mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE,
                     fileno(f), 0);
      std::fclose(f);
      if (p == MAP_FAILED) continue;
      maps.push_back({static_cast<const uint8_t*>(p), size});
    }
  }
  ~Mappings() {
    for (const auto& [p, size] : maps) munmap(const_cast<uint8_t*>(p), size);
  }
  std::vector<std::pair<const uint8_t*, size_t>> maps;
};

void BM_MapTouch(benchmark::State& state) {
  Base& base = Bases()[static_cast<size_t>(state.range(0))];
  Mappings m(base);
  for (auto _ : state) {
    for (const auto& [p, size] : m.maps) {
      // Every byte is loaded once; folding them is cheap next to the loads.
      __m128i acc[4] = {_mm_setzero_si128(), _mm_setzero_si128(),
                        _mm_setzero_si128(), _mm_setzero_si128()};
      size_t i = 0;
      for (; i + 64 <= size; i += 64) {
        for (int k = 0; k < 4; ++k)
          acc[k] = _mm_xor_si128(
              acc[k], _mm_loadu_si128(
                          reinterpret_cast<const __m128i*>(p + i + 16 * k)));
      }
      uint8_t tail = 0;
      for (; i < size; ++i) tail ^= p[i];
      benchmark::DoNotOptimize(tail);
      benchmark::DoNotOptimize(acc);
    }
  }
  state.SetLabel(base.label);
}

void BM_MapCopy(benchmark::State& state) {
  Base& base = Bases()[static_cast<size_t>(state.range(0))];
  Mappings m(base);
  static uint8_t piece[kPiece];
  for (auto _ : state) {
    for (const auto& [p, size] : m.maps) {
      for (size_t at = 0; at < size; at += kPiece) {
        std::memcpy(piece, p + at, std::min(kPiece, size - at));
        benchmark::ClobberMemory();
      }
    }
  }
  state.SetLabel(base.label);
}

// The same bytes read through the kernel, 64 KiB at a time, and nothing else
// done: what the operating system's copy costs by itself.
void PreadIn(benchmark::State& state, size_t piece_size) {
  Base& base = Bases()[static_cast<size_t>(state.range(0))];
  static uint8_t piece[kLongPiece];
  std::map<std::string, std::unique_ptr<RawFile>> open;
  PosixFileSystem fs(base.dir.string());
  for (const std::string& name : base.read_once)
    open[name] = fs.OpenExisting(name);
  for (auto _ : state) {
    for (const std::string& name : base.read_once) {
      const uint64_t size = base.image[name].size();
      for (uint64_t at = 0; at < size; at += piece_size)
        open[name]->ReadAt(at, piece,
                           std::min<uint64_t>(piece_size, size - at));
    }
  }
  state.SetLabel(base.label);
}

void BM_Pread(benchmark::State& state) { PreadIn(state, kPiece); }
void BM_PreadLong(benchmark::State& state) { PreadIn(state, kLongPiece); }

// The similarity count alone over the rule texts of the 32767-rule base,
// one 64 KiB chunk of them at a time as the scan has them after a read, so
// that the count is timed and not the memory: the general count (0)
// against the one-block count for short lines (1).
void BM_RuleCount(benchmark::State& state) {
  const Base* base = nullptr;
  for (const Base& b : Bases())
    if (std::string(b.shape->name) == "classes_32767_rules" &&
        b.layout == kWhole)
      base = &b;
  constexpr int32_t kChunk = 661;
  const std::vector<uint8_t>& image = base->image.at("trans32.dat");
  std::vector<uint8_t> texts(image.begin(),
                             image.begin() + kChunk * kTransRecordSize);
  texts.resize(texts.size() + LineMatcher::kReadAhead);
  LineMatcher line;
  line.Load(reinterpret_cast<const uint8_t*>(kLine), sizeof kLine - 1);
  const bool short_count = state.range(0) == 1;
  for (auto _ : state) {
    int sum = 0;
    for (int32_t done = 0; done < kMaxRecords; done += kChunk) {
      const int32_t rules = std::min(kChunk, kMaxRecords - done);
      for (int32_t n = 0; n < rules; ++n) {
        const uint8_t* rec = &texts[size_t(n) * kTransRecordSize];
        const int length = std::min<int>(rec[0], kTransRecordSize - 1);
        sum += short_count ? line.CountShort(rec + 1, length)
                           : line.Count(rec + 1, length);
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetLabel(short_count ? "CountShort, 32767 rules"
                             : "Count, 32767 rules");
}

// What a pass's checks cost: the shared lock alone (0), as a pass took it
// before it looked for a replaced file and a dead rewriter's journal, and
// the pass lock with both checks (1), which in a settled directory are one
// look at the directory's stamp.
void BM_PassLock(benchmark::State& state) {
  const Base* base = nullptr;
  for (const Base& b : Bases())
    if (std::string(b.shape->name) == "classes_1000_rules" &&
        b.layout == kWhole)
      base = &b;
  PosixFileSystem fs(base->dir.string());
  FILESOBJECT files;
  OpenDataFiles(fs, files);
  const bool checks = state.range(0) == 1;
  for (auto _ : state) {
    if (checks) {
      PassLock lock(files.TRANSFILE, LockMode::kShared, true);
      benchmark::DoNotOptimize(lock.held());
    } else {
      RawFile& raw = *files.TRANSFILE.file;
      benchmark::DoNotOptimize(raw.Lock(LockMode::kShared));
      raw.Unlock();
    }
  }
  state.SetLabel(checks ? "shared lock, replaced-file and journal checks"
                        : "shared lock alone");
}

// A kept persona names the files its turn reads here, one a line: a turn
// of class rules alone never reads brain32.dat, so its floor must not.
constexpr char kFloorFiles[] = "floor_files.txt";

// The files the floor of the persona in dir reads: those it names, or,
// for one kept before it named them, the brain and the rule pair.
std::vector<std::string> FloorFilesOf(const std::string& dir) {
  std::vector<std::string> names;
  std::ifstream in(std::filesystem::path(dir) / kFloorFiles);
  for (std::string name; std::getline(in, name);)
    if (!name.empty()) names.push_back(name);
  if (names.empty()) names = {"brain32.dat", "trans32.dat", "tranh32.dat"};
  return names;
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      std::string name = run.benchmark_name();
      name = name.substr(0, name.find('/'));
      // The fastest repetition: the others only add other load on the
      // machine.
      double& kept = times_[run.report_label][name];
      const double t = run.GetAdjustedRealTime();
      if (kept == 0 || t < kept) kept = t;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() {
    std::printf(
        "\nFloors: each file the turn reads (floor files), whole, once. "
        "Times in us.\n");
    std::printf(
        "%-44s %-17s %8s %8s %6s %8s %8s %8s %8s %8s %8s %7s %7s %7s %7s "
        "%9s\n",
        "shape/layout@filter", "floor files", "MB once", "MB read", "preads",
        "turn", "nolocks", "heap", "touch", "copy", "pread", "/heap", "/touch",
        "/copy", "/pread", "/pread256");
    for (const Base& base : Bases()) {
      auto& floors = times_[base.label];
      uint64_t read = 0;
      for (const auto& [name, bytes] : base.turn_reads) read += bytes;
      std::string files;
      for (const std::string& name : base.read_once) {
        if (!files.empty()) files += '+';
        files.append(name, 0, name.find('3'));
      }
      for (WordSetFinder::Filter filter : Filters()) {
        const std::string label =
            base.label + "@" + WordSetFinder::Name(filter);
        auto& t = times_[label];
        if (t.count("BM_Turn") == 0) continue;
        const double turn = t["BM_Turn"];
        auto ratio = [&](const char* floor) {
          return floors[floor] > 0 ? turn / floors[floor] : 0.0;
        };
        std::printf(
            "%-44s %-17s %8.2f %8.2f %6llu %8.1f %8.1f %8.1f %8.1f %8.1f "
            "%8.1f %7.2f %7.2f %7.2f %7.2f %9.2f\n",
            label.c_str(), files.c_str(), base.floor_bytes / 1e6, read / 1e6,
            static_cast<unsigned long long>(base.turn_preads), turn,
            times_[base.label + "@" + WordSetFinder::Name(Filters()[0])]
                  ["BM_TurnNoLocks"],
            floors["BM_HeapCopy"], floors["BM_MapTouch"], floors["BM_MapCopy"],
            floors["BM_Pread"], ratio("BM_HeapCopy"), ratio("BM_MapTouch"),
            ratio("BM_MapCopy"), ratio("BM_Pread"), ratio("BM_PreadLong"));
      }
    }
  }

 private:
  std::map<std::string, std::map<std::string, double>> times_;
};

}  // namespace
}  // namespace quorvin

int main(int argc, char** argv) {
  using namespace quorvin;
  // Flags of this program, taken out before the benchmark library's:
  //   --shapes=A,B,...  build and time only the shapes whose name holds
  //                     one of the texts
  //   --layouts=whole   or grown: only that layout
  //   --keep_personas   leave the shapes' files in place (for line mode)
  //   --floor_of=DIR    only print the pread floor of the files DIR's turn
  //                     reads in microseconds, the fastest of five reads
  //   --word_filter=F   time each turn with word filter F (plain, ssse3,
  //                     avx2, avx512) or with each the machine runs (all);
  //                     the best alone unless told
  std::vector<std::string> only;
  std::string layouts;
  bool keep = false;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--shapes=", 0) == 0) {
      std::string list = arg.substr(9) + ",";
      for (size_t at = 0, comma;
           (comma = list.find(',', at)) != std::string::npos; at = comma + 1)
        only.push_back(list.substr(at, comma - at));
    } else if (arg.rfind("--floor_of=", 0) == 0) {
      PosixFileSystem fs(arg.substr(11));
      static uint8_t piece[kPiece];
      double best = 1e30;
      for (int k = 0; k < 5; ++k) {
        const auto start = std::chrono::steady_clock::now();
        for (const std::string& name : FloorFilesOf(arg.substr(11))) {
          std::unique_ptr<RawFile> f = fs.OpenExisting(name);
          if (f == nullptr) continue;
          const uint64_t size = f->Size();
          for (uint64_t at = 0; at < size; at += kPiece)
            f->ReadAt(at, piece, std::min<uint64_t>(kPiece, size - at));
        }
        best = std::min(best, std::chrono::duration<double, std::micro>(
                                  std::chrono::steady_clock::now() - start)
                                  .count());
      }
      std::printf("%.1f\n", best);
      return 0;
    } else if (arg.rfind("--word_filter=", 0) == 0) {
      const std::string name = arg.substr(14);
      Filters().clear();
      for (WordSetFinder::Filter f : WordSetFinder::kAllFilters) {
        if ((name == "all" || name == WordSetFinder::Name(f)) &&
            WordSetFinder::Runs(f))
          Filters().push_back(f);
      }
      if (Filters().empty()) {
        std::fprintf(stderr, "%s: no such word filter on this machine\n",
                     arg.c_str());
        return 2;
      }
    } else if (arg.rfind("--layouts=", 0) == 0) {
      layouts = arg.substr(10);
    } else if (arg == "--keep_personas")
      keep = true;
    else
      rest.push_back(argv[i]);
  }
  argc = static_cast<int>(rest.size());
  argv = rest.data();
  for (const Shape& shape : kShapes) {
    bool wanted = only.empty();
    for (const std::string& text : only)
      wanted =
          wanted || std::string(shape.name).find(text) != std::string::npos;
    if (!wanted) continue;
    for (Layout layout : {kWhole, kGrown})
      if (layouts.empty() || layouts == kLayoutNames[layout])
        Bases().push_back(Build(shape, layout));
  }
  {
    std::vector<std::filesystem::path> dirs;
    for (const Base& base : Bases()) dirs.push_back(base.dir);
    WaitUntilSettled(dirs);
  }
  for (int i = 0; i < static_cast<int>(Bases().size()); ++i) {
    using Fn = void (*)(benchmark::State&);
    for (WordSetFinder::Filter f : Filters()) {
      benchmark::RegisterBenchmark("BM_Turn", BM_Turn)
          ->Args({i, static_cast<int>(f)})
          ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("BM_TurnNoLocks", BM_TurnNoLocks)
        ->Args({i, static_cast<int>(Filters()[0])})
        ->Unit(benchmark::kMicrosecond);
    const std::pair<const char*, Fn> kinds[] = {{"BM_HeapCopy", BM_HeapCopy},
                                                {"BM_MapTouch", BM_MapTouch},
                                                {"BM_MapCopy", BM_MapCopy},
                                                {"BM_Pread", BM_Pread},
                                                {"BM_PreadLong", BM_PreadLong}};
    for (const auto& [name, fn] : kinds) {
      benchmark::RegisterBenchmark(name, fn)->Arg(i)->Unit(
          benchmark::kMicrosecond);
    }
  }
  // Both time the whole layout's base: with only the grown one built, they
  // are not run.
  auto built = [](const char* name) {
    for (const Base& b : Bases())
      if (std::string(b.shape->name) == name && b.layout == kWhole) return true;
    return false;
  };
  if (built("classes_32767_rules"))
    benchmark::RegisterBenchmark("BM_RuleCount", BM_RuleCount)
        ->Arg(0)
        ->Arg(1)
        ->Unit(benchmark::kMicrosecond);
  if (built("classes_1000_rules"))
    benchmark::RegisterBenchmark("BM_PassLock", BM_PassLock)
        ->Arg(0)
        ->Arg(1)
        ->Unit(benchmark::kMicrosecond);
  std::vector<char*> args(argv, argv + argc);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);  // a later flag overrides it
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  for (const Base& base : Bases()) {
    if (keep) {
      // The line a turn of it is timed with, for a line-mode run.
      FILE* f = std::fopen((base.dir / "typed.txt").c_str(), "w");
      std::fprintf(f, "%s\n", base.line.c_str());
      std::fclose(f);
      // And the files that turn reads, for its floor (--floor_of).
      f = std::fopen((base.dir / kFloorFiles).c_str(), "w");
      for (const std::string& name : base.read_once)
        std::fprintf(f, "%s\n", name.c_str());
      std::fclose(f);
      std::printf("kept %s in %s\n", base.label.c_str(), base.dir.c_str());
    } else
      std::filesystem::remove_all(base.dir);
  }
  benchmark::Shutdown();
  return 0;
}
