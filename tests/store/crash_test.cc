// Every rewrite of the data files stopped at every change it makes, by a
// kill and by power cuts, then opened afresh as any program opens the
// directory: the files are exactly as before or exactly as after, and no
// journal is left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "../support/temp_dir.h"
#include "store/config.h"
#include "store/journal.h"
#include "store/rewrite.h"
#include "testing/crash_file_system.h"
#include "testing/memory_file.h"

namespace quorvin {
namespace {

using testing::Concat;
using testing::Record;
using Image = CrashFileSystem::Image;

constexpr int kBrain = 0, kTrans = 1, kTranh = 2, kTalk = 3;

std::vector<uint8_t> Records(std::initializer_list<std::string> texts,
                             size_t size) {
  std::vector<uint8_t> out;
  for (const std::string& t : texts) {
    const std::vector<uint8_t> rec = Record(t, size);
    out.insert(out.end(), rec.begin(), rec.end());
  }
  return out;
}

void EraseRecord(std::vector<uint8_t>& bytes, size_t size, size_t n) {
  bytes.erase(bytes.begin() + n * size, bytes.begin() + (n + 1) * size);
}

std::vector<uint8_t> Prefix(std::vector<uint8_t> bytes, size_t n) {
  bytes.resize(n);
  return bytes;
}

void Append(std::vector<uint8_t>& bytes, const std::vector<uint8_t>& more) {
  bytes.insert(bytes.end(), more.begin(), more.end());
}

const std::vector<uint8_t> kDefaultTalk =
    Records({"Hello and welcome to Quorvin", "Oh, sorry ...",
             "Please don't shout on me", "Yapi!", "I feel great!"},
            255);

// A persona whose rules have five different kinds, so that a rule paired
// with its neighbour's kind shows, and whose memories differ record by
// record, so that a duplicated or torn one shows.
Image Persona() {
  return {
      {"brain32.dat",
       Records({"my cat is Tom", "I like tea", "the secret is 42", "Tom sleeps",
                "a secret door"},
               255)},
      {"trans32.dat",
       Records({"I am sad", "I am happy", "bye", "my secret #1", "very sad"},
               99)},
      {"tranh32.dat", {129, 131, 133, 128, 130}},
      {"talk32.dat",
       Records({"Hi there", "Oh, sorry ...", "Shh", "Yapi!", "I feel great!"},
               255)},
  };
}

Image FreshFiles() {
  return {{"brain32.dat", {}},
          {"trans32.dat", {}},
          {"tranh32.dat", {}},
          {"talk32.dat", kDefaultTalk}};
}

Image With(Image image, const std::string& name, std::vector<uint8_t> bytes) {
  image[name] = std::move(bytes);
  return image;
}

Image Without(Image image, const std::string& name) {
  image.erase(name);
  return image;
}

using Run = std::function<bool(FileSystem& fs, FILESOBJECT& files)>;

// One rewrite of the four files through the journal.
Run Edit(std::function<void(FilesContent&)> edit) {
  return [edit](FileSystem& fs, FILESOBJECT& files) {
    return RewriteFiles(fs, files, RewriteRequest{}, [&](FilesContent& c) {
             edit(c);
             return true;
           }).result == RewriteResult::kWritten;
  };
}

bool Reset(FileSystem& fs, FILESOBJECT& files) {
  CONFIG(fs, files);
  for (const DataFileInfo& info : kDataFiles)
    if (!(files.*info.field).last_write.value_or(Status()).ok()) return false;
  return true;
}

struct Kind {
  const char* name;
  Image before;
  Run run;
  Image after;
  // One change of one file makes it (a single cut): there is no state
  // between old and new to catch.
  bool one_step = false;
  // A conversation's appends right before the rewrite, never synced: a
  // power cut may take them, and then the old state is the one without
  // them (before), the one with them the state a kill leaves.
  Run unsynced = nullptr;
};

// What a conversation appends, with no sync of its own.
Run Says(std::string line) {
  return [line](FileSystem&, FILESOBJECT& files) {
    return AppendRecord(files.BRAINFILE, Str255(line)).ok();
  };
}

Run Teaches(std::string text, uint8_t kind) {
  return [text, kind](FileSystem&, FILESOBJECT& files) {
    RULESOBJECT rule;
    rule.TEXT.Assign(text);
    rule.KIND = kind;
    return AppendRule(files, rule).ok();
  };
}

std::vector<Kind> Kinds() {
  const Image p = Persona();
  return {
      {"forget rule 1", p, Edit([](FilesContent& c) {
         EraseRecord(c.bytes[kTrans], 99, 1);
         EraseRecord(c.bytes[kTranh], 1, 1);
       }),
       With(With(p, "trans32.dat",
                 Records({"I am sad", "bye", "my secret #1", "very sad"}, 99)),
            "tranh32.dat", {129, 133, 128, 130})},
      {"forget the last rule", p, Edit([](FilesContent& c) {
         EraseRecord(c.bytes[kTrans], 99, 4);
         EraseRecord(c.bytes[kTranh], 1, 4);
       }),
       With(
           With(p, "trans32.dat",
                Records({"I am sad", "I am happy", "bye", "my secret #1"}, 99)),
           "tranh32.dat", {129, 131, 133, 128})},
      {"forget memory 2 of 5", p,
       Edit([](FilesContent& c) { EraseRecord(c.bytes[kBrain], 255, 2); }),
       With(p, "brain32.dat",
            Records(
                {"my cat is Tom", "I like tea", "Tom sleeps", "a secret door"},
                255))},
      {"forget by match: secret", p, Edit([](FilesContent& c) {
         EraseRecord(c.bytes[kBrain], 255, 4);
         EraseRecord(c.bytes[kBrain], 255, 2);
         EraseRecord(c.bytes[kTrans], 99, 3);
         EraseRecord(c.bytes[kTranh], 1, 3);
       }),
       With(With(With(p, "brain32.dat",
                      Records({"my cat is Tom", "I like tea", "Tom sleeps"},
                              255)),
                 "trans32.dat",
                 Records({"I am sad", "I am happy", "bye", "very sad"}, 99)),
            "tranh32.dat", {129, 131, 133, 130})},
      {"repair a partial last memory",
       With(p, "brain32.dat",
            Concat({p.at("brain32.dat"), Prefix(Record("cut off", 255), 100)})),
       Edit([](FilesContent& c) { c.bytes[kBrain].resize(5 * 255); }), p, true},
      {"repair an unpaired half rule",
       With(With(p, "trans32.dat",
                 Concat({p.at("trans32.dat"), std::vector<uint8_t>(40, 'x')})),
            "tranh32.dat", {129, 131, 133, 128, 130, 131}),
       Edit([](FilesContent& c) {
         c.bytes[kTrans].resize(5 * 99);
         c.bytes[kTranh].resize(5);
       }),
       p},
      {"import replies, rules and memories", p, Edit([](FilesContent& c) {
         const std::vector<uint8_t> reply = Record("Never mind", 255);
         std::copy(reply.begin(), reply.end(), c.bytes[kTalk].begin() + 255);
         Append(c.bytes[kTrans], Records({"hooray", "I love #1"}, 99));
         Append(c.bytes[kTranh], {132, 128});
         Append(c.bytes[kBrain],
                Records({"imported one", "imported two"}, 255));
       }),
       With(With(With(With(p, "talk32.dat",
                           Records({"Hi there", "Never mind", "Shh", "Yapi!",
                                    "I feel great!"},
                                   255)),
                      "trans32.dat",
                      Concat({p.at("trans32.dat"),
                              Records({"hooray", "I love #1"}, 99)})),
                 "tranh32.dat", {129, 131, 133, 128, 130, 132, 128}),
            "brain32.dat",
            Concat({p.at("brain32.dat"),
                    Records({"imported one", "imported two"}, 255)}))},
      // The journal holds the appended line from where the forget starts.
      {"forget memory 1 after an unsynced line", p,
       Edit([](FilesContent& c) { EraseRecord(c.bytes[kBrain], 255, 1); }),
       With(p, "brain32.dat",
            Records({"my cat is Tom", "the secret is 42", "Tom sleeps",
                     "a secret door", "typed just now"},
                    255)),
       false, Says("typed just now")},
      // The journal's entry starts past the appended line: a power cut that
      // took the line must not bring it back as zeros.
      {"import memories after an unsynced line", p, Edit([](FilesContent& c) {
         Append(c.bytes[kBrain], Records({"imported one"}, 255));
       }),
       With(p, "brain32.dat",
            Concat({p.at("brain32.dat"),
                    Records({"typed just now", "imported one"}, 255)})),
       false, Says("typed just now")},
      {"import rules after an unsynced rule", p, Edit([](FilesContent& c) {
         Append(c.bytes[kTrans], Records({"hooray"}, 99));
         Append(c.bytes[kTranh], {132});
       }),
       With(With(p, "trans32.dat",
                 Concat({p.at("trans32.dat"), Records({"yay", "hooray"}, 99)})),
            "tranh32.dat", {129, 131, 133, 128, 130, 131, 132}),
       false, Teaches("yay", 131)},
      {"reset a full persona", p, Reset, FreshFiles()},
      {"reset a persona without talk32.dat", Without(p, "talk32.dat"), Reset,
       FreshFiles()},
      {"reset on a first run", Image{}, Reset, FreshFiles()},
  };
}

// How the world may end after a change.
struct Cut {
  const char* name;
  std::function<Image(const CrashFileSystem&)> image;
};

const Cut kCuts[] = {
    {"kill", [](const CrashFileSystem& fs) { return fs.AfterKill(); }},
    {"power cut", [](const CrashFileSystem& fs) { return fs.AfterPowerCut(); }},
    {"power cut keeping odd changes",
     [](const CrashFileSystem& fs) {
       return fs.AfterPartialCut([](int n) { return n % 2 == 1; });
     }},
    {"power cut keeping even changes",
     [](const CrashFileSystem& fs) {
       return fs.AfterPartialCut([](int n) { return n % 2 == 0; });
     }},
    {"power cut keeping every size but 40 bytes of each write",
     [](const CrashFileSystem& fs) {
       return fs.AfterPartialCut([](int) { return true; }, 40);
     }},
};

// The directory the next program leaves.
Image Recover(const Image& image) {
  CrashFileSystem fs(image);
  EXPECT_TRUE(OpenAfresh(fs));
  return fs.AfterKill();
}

Image DataFilesOf(Image image) { return Without(image, kJournalName); }

std::string Describe(const Image& image) {
  std::string out;
  for (const auto& [name, bytes] : image)
    out += name + ":" + std::to_string(bytes.size()) + " ";
  return out;
}

std::string LogOf(const CrashFileSystem& fs) {
  std::string out;
  for (size_t i = 0; i < fs.log().size(); ++i)
    out += "\n  " + std::to_string(i + 1) + " " + fs.log()[i];
  return out;
}

// The changes a whole rewrite makes, from a run nothing stops.
int CleanRun(const Kind& k, std::vector<std::string>* log) {
  CrashFileSystem fs(k.before);
  FILESOBJECT files;
  OpenDataFiles(fs, files);
  if (k.unsynced) {
    EXPECT_TRUE(k.unsynced(fs, files)) << k.name;
  }
  EXPECT_TRUE(k.run(fs, files)) << k.name;
  CloseDataFiles(files);
  // Nothing of it may be lost to a power cut once it has returned.
  EXPECT_EQ(fs.AfterKill(), k.after) << k.name << LogOf(fs);
  EXPECT_EQ(fs.AfterPowerCut(), k.after) << k.name << LogOf(fs);
  if (log != nullptr) *log = fs.log();
  return fs.changes();
}

// The directory a rewrite stopped this way leaves under this cut.
Image Crashed(const Kind& k, const std::function<void(CrashFileSystem&)>& stop,
              const Cut& cut) {
  CrashFileSystem fs(k.before);
  stop(fs);
  FILESOBJECT files;
  OpenDataFiles(fs, files);
  if (k.unsynced) k.unsynced(fs, files);
  k.run(fs, files);
  CloseDataFiles(files);
  return cut.image(fs);
}

// The changes of a kind's unsynced appends, which come before its
// rewrite's.
int UnsyncedChanges(const Kind& k) {
  if (!k.unsynced) return 0;
  CrashFileSystem fs(k.before);
  FILESOBJECT files;
  OpenDataFiles(fs, files);
  k.unsynced(fs, files);
  CloseDataFiles(files);
  return fs.changes();
}

// The old states a stopped rewrite may leave: the files before it, and,
// after a conversation's unsynced appends, those appends kept whole (the
// first), as the cut left them with no rewrite at all, and made in part, in
// the order made (a rule's kind without its text).
std::vector<Image> OldStates(const Kind& k, const Cut& cut) {
  if (!k.unsynced) return {k.before};
  std::vector<Image> out;
  for (int m = UnsyncedChanges(k); m >= 0; --m) {
    CrashFileSystem fs(k.before);
    fs.StopAfter(m);
    FILESOBJECT files;
    OpenDataFiles(fs, files);
    k.unsynced(fs, files);
    CloseDataFiles(files);
    out.push_back(fs.AfterKill());
    if (out.size() == 1) out.push_back(cut.image(fs));
  }
  return out;
}

TEST(CrashTest, EveryRewriteStoppedAnywhereIsOldOrNewForTheNextOpener) {
  for (const Kind& k : Kinds()) {
    ASSERT_NE(k.before, k.after) << k.name;
    std::vector<std::string> log;
    const int changes = CleanRun(k, &log);
    ASSERT_GT(changes, 0) << k.name;
    int olds = 0, news = 0, mended = 0, runs = 0;
    const int first = UnsyncedChanges(k);
    for (const Cut& cut : kCuts) {
      bool seen_new = false;
      const std::vector<Image> old_states = OldStates(k, cut);
      // Stopped after change n, then inside each write half-way; the
      // unsynced appends always made.
      for (int torn = 0; torn < 2; ++torn) {
        for (int n = first; n <= changes; ++n) {
          if (torn && (n == first || log[n - 1].rfind("write ", 0) != 0))
            continue;
          const auto stop = [&](CrashFileSystem& fs) {
            if (torn) {
              fs.StopInside(n, 50);
            } else {
              fs.StopAfter(n);
            }
          };
          const Image raw = Crashed(k, stop, cut);
          const std::string where =
              std::string(k.name) + ", " + cut.name +
              (torn ? ", inside change " : ", after change ") +
              std::to_string(n) + (n > 0 ? " (" + log[n - 1] + ")" : "");
          const Image files = Recover(raw);
          ++runs;
          EXPECT_EQ(files.count(kJournalName), 0u) << where;
          const bool is_old = std::find(old_states.begin(), old_states.end(),
                                        files) != old_states.end(),
                     is_new = files == k.after;
          EXPECT_TRUE(is_old || is_new) << where << ": " << Describe(files);
          olds += is_old;
          news += is_new;
          const Image raw_files = DataFilesOf(raw);
          if (std::find(old_states.begin(), old_states.end(), raw_files) ==
                  old_states.end() &&
              raw_files != k.after)
            ++mended;
          // Once a rewrite has reached its new state a later stop cannot
          // bring the old one back.
          if (!torn) {
            EXPECT_FALSE(seen_new && is_old) << where;
            seen_new = seen_new || is_new;
          }

          // The recovery stopped too, at each change it makes, and the
          // directory opened once more: the same outcome.
          CrashFileSystem first(raw);
          OpenAfresh(first);
          for (int m = 0; m < first.changes(); ++m) {
            CrashFileSystem again(raw);
            again.StopAfter(m);
            EXPECT_FALSE(OpenAfresh(again)) << where;
            EXPECT_EQ(Recover(cut.image(again)), files)
                << where << ", recovery stopped after " << m << LogOf(first);
            ++runs;
          }
        }
      }
      EXPECT_TRUE(seen_new) << k.name << ", " << cut.name;
    }
    // The stops did catch files half rewritten: the opener mended them.
    if (!k.one_step) {
      EXPECT_GT(mended, 0) << k.name;
    }
    EXPECT_GT(olds, 0) << k.name;
    std::printf("%-40s %2d changes, %4d runs: %4d old, %4d new, %3d mended\n",
                k.name, changes, runs, olds, news, mended);
  }
}

// One change fails, as on a full disk, and the rest of the rewrite goes on:
// what it reports is what it left.
TEST(CrashTest, ARewriteThatFailsAnywhereLeavesTheOldFilesAndSaysSo) {
  for (const Kind& k : Kinds()) {
    const int changes = CleanRun(k, nullptr);
    const int first = UnsyncedChanges(k);
    const Image old = OldStates(k, kCuts[0]).front();
    int failed = 0;
    for (int n = first + 1; n <= changes; ++n) {
      CrashFileSystem fs(k.before);
      fs.FailAt(n, ENOSPC);
      FILESOBJECT files;
      OpenDataFiles(fs, files);
      if (k.unsynced) k.unsynced(fs, files);
      const bool written = k.run(fs, files);
      CloseDataFiles(files);
      const std::string where = std::string(k.name) + ", change " +
                                std::to_string(n) + " failed" + LogOf(fs);
      failed += !written;
      EXPECT_EQ(DataFilesOf(fs.AfterKill()), written ? k.after : old) << where;
      EXPECT_EQ(Recover(fs.AfterKill()), written ? k.after : old) << where;
    }
    // Only the directory's last sync may fail without undoing the rewrite.
    EXPECT_GE(failed, changes - first - 1) << k.name;
  }
}

// The stops that show the journal's two states to the next opener, found
// by what the rewrite does rather than by number.
int ChangeOf(const std::vector<std::string>& log, const std::string& start) {
  for (size_t i = 0; i < log.size(); ++i)
    if (log[i].rfind(start, 0) == 0) return static_cast<int>(i) + 1;
  ADD_FAILURE() << "no change starts with " << start;
  return 0;
}

TEST(CrashTest, AJournalLeftBehindIsRemovedOrRolledBackByTheNextOpener) {
  const Kind k = Kinds()[0];  // forget rule 1
  std::vector<std::string> log;
  CleanRun(k, &log);
  const int create = ChangeOf(log, "create quorvin.journal");
  const int write = ChangeOf(log, "write quorvin.journal");
  const int first_change = ChangeOf(log, "write trans32.dat");
  const int second_change = ChangeOf(log, "write tranh32.dat");
  const struct {
    const char* name;
    std::function<void(CrashFileSystem&)> stop;
    bool files_changed;  // the files the kill leaves are not the old ones
  } cases[] = {
      {"killed after creating the journal",
       [&](CrashFileSystem& fs) { fs.StopAfter(create); }, false},
      {"killed inside the journal's write",
       [&](CrashFileSystem& fs) { fs.StopInside(write, 30); }, false},
      {"killed before the journal was synced",
       [&](CrashFileSystem& fs) { fs.StopAfter(write); }, false},
      {"killed after the texts were rewritten",
       [&](CrashFileSystem& fs) { fs.StopAfter(first_change); }, true},
      {"killed inside the kinds' write",
       [&](CrashFileSystem& fs) { fs.StopInside(second_change, 1); }, true},
  };
  for (const auto& c : cases) {
    const Image raw = Crashed(k, c.stop, kCuts[0]);
    ASSERT_EQ(raw.count(kJournalName), 1u) << c.name;
    EXPECT_EQ(DataFilesOf(raw) != k.before, c.files_changed) << c.name;
    EXPECT_NE(DataFilesOf(raw), k.after) << c.name;
    const Image files = Recover(raw);
    EXPECT_EQ(files, k.before) << c.name;
  }
}

TEST(CrashTest, AJournalThatCannotBeRolledBackStaysAndSaysWhy) {
  const Kind k = Kinds()[0];  // forget rule 1
  std::vector<std::string> log;
  CleanRun(k, &log);
  const int first_change = ChangeOf(log, "write trans32.dat");
  const Image raw = Crashed(
      k, [&](CrashFileSystem& fs) { fs.StopAfter(first_change); }, kCuts[0]);
  ASSERT_EQ(raw.count(kJournalName), 1u);

  const struct {
    const char* name;
    const char* refusing;
    int error;
    const char* line;
  } cases[] = {
      {"texts on a full disk", "trans32.dat", ENOSPC,
       "trans32.dat: No space left on device"},
      {"kinds write-protected", "tranh32.dat", EACCES,
       "tranh32.dat: Permission denied"},
  };
  for (const auto& c : cases) {
    MemoryFileSystem fs;
    for (const auto& [name, bytes] : raw) fs.Put(name, bytes);
    // The same files in another directory: the journal written for them.
    std::vector<JournalEntry> entries;
    ASSERT_TRUE(DecodeJournal(raw.at(kJournalName), &entries));
    for (JournalEntry& e : entries) {
      e.device = 0;
      e.inode = fs.InodeOf(kDataFiles[e.file].name);
    }
    fs.Put(kJournalName, EncodeJournal(entries));
    fs.File(c.refusing).refuse_writes = true;
    fs.File(c.refusing).refuse_error = c.error;
    FILESOBJECT files;
    OpenDataFiles(fs, files);
    std::vector<FileFailure> failures;
    EXPECT_FALSE(RecoverJournal(fs, &failures)) << c.name;
    ASSERT_EQ(failures.size(), 1u) << c.name;
    EXPECT_EQ(FailureLine(failures[0]), c.line) << c.name;
    EXPECT_TRUE(fs.Exists(kJournalName)) << c.name;
    EXPECT_EQ(fs.File(c.refusing).bytes, raw.at(c.refusing)) << c.name;

    // Once the file takes writes again the next opener rolls it back.
    fs.File(c.refusing).refuse_writes = false;
    failures.clear();
    EXPECT_TRUE(RecoverJournal(fs, &failures)) << c.name;
    EXPECT_FALSE(fs.Exists(kJournalName)) << c.name;
    for (const auto& [name, bytes] : k.before)
      EXPECT_EQ(fs.File(name).bytes, bytes) << c.name << ", " << name;
  }
}

}  // namespace
}  // namespace quorvin
