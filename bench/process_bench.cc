// One conversation turn (PROCESS) on design-maximum knowledge bases, against
// its floor: copying, from a memory image of the files, exactly the bytes the
// turn reads, in 64 KiB pieces. The turn has to reread its files every time,
// so the copy is the physical limit; turn / floor says what the scan costs on
// top of it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "driver/layout.h"
#include "engine/process.h"
#include "store/config.h"
#include "store/posix_file.h"
#include "testing/memory_console.h"

namespace quorvin {
namespace {

constexpr char kLine[] = "my name is Bob";

// Counts the bytes read through each file, to size the floor honestly.
class CountingFileSystem : public FileSystem {
 public:
  explicit CountingFileSystem(FileSystem* base) : base_(base) {}
  std::unique_ptr<RawFile> OpenExisting(const std::string& name,
                                        int* error) override {
    return Wrap(name, base_->OpenExisting(name, error));
  }
  std::unique_ptr<RawFile> Create(const std::string& name,
                                  int* error) override {
    return Wrap(name, base_->Create(name, error));
  }
  std::map<std::string, uint64_t> bytes_read;

 private:
  class File : public RawFile {
   public:
    File(std::unique_ptr<RawFile> f, uint64_t* counter)
        : f_(std::move(f)), counter_(counter) {}
    size_t ReadAt(uint64_t off, uint8_t* buf, size_t n) override {
      size_t got = f_->ReadAt(off, buf, n);
      *counter_ += got;
      return got;
    }
    bool WriteAt(uint64_t off, const uint8_t* buf, size_t n,
                 int* error) override {
      return f_->WriteAt(off, buf, n, error);
    }
    uint64_t Size() override { return f_->Size(); }
    bool Truncate(uint64_t size, int* error) override {
      return f_->Truncate(size, error);
    }
    void Lock() override { f_->Lock(); }
    void Unlock() override { f_->Unlock(); }

   private:
    std::unique_ptr<RawFile> f_;
    uint64_t* counter_;
  };
  std::unique_ptr<RawFile> Wrap(const std::string& name,
                                std::unique_ptr<RawFile> f) {
    if (!f) return nullptr;
    return std::make_unique<File>(std::move(f), &bytes_read[name]);
  }
  FileSystem* base_;
};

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

struct Shape {
  const char* name;
  int rules;
  int pattern_rules;  // of which `fitting` fit the line and recall
  int fitting;
};

const Shape kShapes[] = {
    {"recall_32767_brain_1000_rules", 1000, 100, 10},
    {"classes_1000_rules", 1000, 0, 0},
    {"classes_32767_rules", 32767, 0, 0},
};

// One knowledge base on disk, its memory image, and what a turn reads.
struct Base {
  std::filesystem::path dir;
  std::map<std::string, std::vector<uint8_t>> image;
  std::map<std::string, uint64_t> turn_reads;
};

Base Build(const Shape& shape) {
  Base base;
  base.dir = std::filesystem::temp_directory_path() /
             ("quorvin-bench-" + std::string(shape.name));
  std::filesystem::remove_all(base.dir);
  std::filesystem::create_directories(base.dir);
  PosixFileSystem fs(base.dir.string());
  FILESOBJECT files;
  OpenDataFiles(fs, files);
  CONFIG(fs, files);

  std::mt19937 rng(42);
  // Brain records and rules are written as whole files, not one PUTREC at a
  // time: the layouts are the ones PUTREC writes.
  std::vector<uint8_t> brain(size_t{kMaxRecords} * 255);
  for (int32_t n = 0; n < kMaxRecords; ++n) {
    std::string text = n == 30000 ? std::string(kLine) : Sentence(rng);
    EncodeRecord(reinterpret_cast<const uint8_t*>(text.data()),
                 static_cast<int>(text.size()), 255, &brain[size_t(n) * 255]);
  }
  std::vector<uint8_t> trans(size_t(shape.rules) * 99);
  std::vector<uint8_t> tranh(size_t(shape.rules));
  const int pattern_every =
      shape.pattern_rules ? shape.rules / shape.pattern_rules : 0;
  int patterns = 0;
  for (int n = 0; n < shape.rules; ++n) {
    std::string text;
    uint8_t kind;
    if (pattern_every && n % pattern_every == 0 &&
        patterns < shape.pattern_rules) {
      kind = kPatternRule;
      // The fitting ones are spread out; the others have another word count.
      text = patterns % (shape.pattern_rules / shape.fitting) == 0
                 ? "my name is #1"
                 : "where is the #1 now";
      ++patterns;
    } else {
      kind = static_cast<uint8_t>(kSadRule + rng() % 5);
      text = Sentence(rng);
    }
    EncodeRecord(reinterpret_cast<const uint8_t*>(text.data()),
                 static_cast<int>(text.size()), 99, &trans[size_t(n) * 99]);
    tranh[size_t(n)] = kind;
  }
  auto write = [&](const char* name, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen((base.dir / name).c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    base.image[name] = bytes;
  };
  write("brain32.dat", brain);
  write("trans32.dat", trans);
  write("tranh32.dat", tranh);

  // One counted turn tells the floor how many bytes of each file to copy.
  CountingFileSystem counting(&fs);
  FILESOBJECT counted;
  OpenDataFiles(counting, counted);
  MemoryConsole con;
  ShortString<99> line(kLine);
  int16_t code = PROCESS(line, counted, con, kPatternAt);
  if ((shape.fitting > 0) != (code == 1))
    std::fprintf(stderr, "unexpected code %d\n", code);
  base.turn_reads = counting.bytes_read;
  return base;
}

std::vector<Base>& Bases() {
  static std::vector<Base> bases;
  return bases;
}

void BM_Turn(benchmark::State& state) {
  Base& base = Bases()[static_cast<size_t>(state.range(0))];
  PosixFileSystem fs(base.dir.string());
  FILESOBJECT files;
  OpenDataFiles(fs, files);
  MemoryConsole con;
  for (auto _ : state) {
    ShortString<99> line(kLine);
    benchmark::DoNotOptimize(PROCESS(line, files, con, kPatternAt));
  }
  state.SetLabel(kShapes[state.range(0)].name);
}

void BM_Floor(benchmark::State& state) {
  Base& base = Bases()[static_cast<size_t>(state.range(0))];
  static uint8_t piece[65536];
  for (auto _ : state) {
    for (const auto& [name, total] : base.turn_reads) {
      const std::vector<uint8_t>& img = base.image[name];
      if (img.empty()) continue;
      // Every pass starts again at the file's first byte.
      uint64_t left = total;
      size_t at = 0;
      while (left > 0) {
        size_t n = std::min<uint64_t>({left, sizeof piece, img.size() - at});
        std::memcpy(piece, img.data() + at, n);
        benchmark::ClobberMemory();
        at = (at + n) % img.size();
        left -= n;
      }
    }
  }
  state.SetLabel(kShapes[state.range(0)].name);
}

// The same bytes read through the kernel, 64 KiB at a time, and nothing else
// done: what the operating system's copy costs by itself.
void BM_Pread(benchmark::State& state) {
  Base& base = Bases()[static_cast<size_t>(state.range(0))];
  static uint8_t piece[65536];
  std::map<std::string, std::unique_ptr<RawFile>> open;
  PosixFileSystem fs(base.dir.string());
  for (const auto& [name, total] : base.turn_reads)
    open[name] = fs.OpenExisting(name);
  for (auto _ : state) {
    for (const auto& [name, total] : base.turn_reads) {
      const uint64_t size = base.image[name].size();
      if (size == 0) continue;
      uint64_t left = total;
      uint64_t at = 0;
      while (left > 0) {
        size_t n = std::min<uint64_t>({left, sizeof piece, size - at});
        open[name]->ReadAt(at, piece, n);
        at = (at + n) % size;
        left -= n;
      }
    }
  }
  state.SetLabel(kShapes[state.range(0)].name);
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      std::string name = run.benchmark_name();
      auto& table = name.rfind("BM_Turn", 0) == 0    ? turn_
                    : name.rfind("BM_Floor", 0) == 0 ? floor_
                                                     : pread_;
      table[run.report_label] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() {
    std::printf("\n%-32s %12s %12s %8s %16s\n", "shape", "turn (us)",
                "floor (us)", "ratio", "pread only (us)");
    for (const auto& [label, turn] : turn_) {
      double floor = floor_[label];
      std::printf("%-32s %12.1f %12.1f %8.2f %16.1f\n", label.c_str(), turn,
                  floor, floor > 0 ? turn / floor : 0.0, pread_[label]);
    }
  }

 private:
  std::map<std::string, double> turn_, floor_, pread_;
};

}  // namespace
}  // namespace quorvin

int main(int argc, char** argv) {
  using namespace quorvin;
  for (const Shape& shape : kShapes) Bases().push_back(Build(shape));
  for (int i = 0; i < static_cast<int>(std::size(kShapes)); ++i) {
    benchmark::RegisterBenchmark("BM_Turn", BM_Turn)
        ->Arg(i)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_Floor", BM_Floor)
        ->Arg(i)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_Pread", BM_Pread)
        ->Arg(i)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  for (const Base& base : Bases()) std::filesystem::remove_all(base.dir);
  benchmark::Shutdown();
  return 0;
}
