// The record routines on real files in a temporary directory.
#include "store/posix_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <thread>

#include "../support/temp_dir.h"
#include "base/stop.h"
#include "store/files.h"

namespace quorvin {
namespace {

using testing::Record;
using testing::TempDir;

TEST(PosixFileTest, OpeningNeverCreates) {
  TempDir dir;
  PosixFileSystem fs(dir.path());
  EXPECT_EQ(fs.OpenExisting("brain32.dat"), nullptr);
  EXPECT_FALSE(dir.Exists("brain32.dat"));
}

TEST(PosixFileTest, OnlyAFreeNameDoesNotExist) {
  TempDir dir;
  dir.Write("empty.dat", {});
  ASSERT_EQ(::symlink("nowhere.dat", dir.File("dangling.dat").c_str()), 0);
  ASSERT_EQ(::mkdir(dir.File("sub").c_str(), 0700), 0);
  PosixFileSystem fs(dir.path());
  const std::pair<const char*, bool> cases[] = {
      {"missing.dat", false}, {"empty.dat", true},
      {"dangling.dat", true},  // creating it would write through the link
      {"sub", true},          {"sub/missing.dat", false},
      {"empty.dat/x", true},  // not a directory: not certainly free
  };
  for (const auto& [name, exists] : cases)
    EXPECT_EQ(fs.Exists(name), exists) << name;
}

TEST(PosixFileTest, CreateTruncatesAnExistingFile) {
  TempDir dir;
  dir.Write("talk32.dat", std::vector<uint8_t>(600, 'x'));
  PosixFileSystem fs(dir.path());
  auto f = fs.Create("talk32.dat");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Size(), 0u);
  EXPECT_TRUE(dir.Read("talk32.dat").empty());
}

TEST(PosixFileTest, AWriteIsOnDiskWhenPutrecReturns) {
  TempDir dir;
  dir.Write("brain32.dat", {});
  PosixFileSystem fs(dir.path());
  FILESOBJECT files;
  OpenDataFiles(fs, files);
  PUTREC(files.BRAINFILE, LASTREC(files, 2), Str255("remember me"));
  // Read back through a separate descriptor while the file is still open.
  EXPECT_EQ(dir.Read("brain32.dat"), Record("remember me", 255));
}

TEST(PosixFileTest, AWriteProtectedFileIsReadButNotWritten) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes to write-protected files";
  TempDir dir;
  dir.Write("talk32.dat", Record("Hello", 255));
  ::chmod(dir.File("talk32.dat").c_str(), 0444);
  PosixFileSystem fs(dir.path());
  FILESOBJECT files;
  OpenDataFiles(fs, files);
  Str255 reply;
  GETREC(files.TALKFILE, 0, reply);
  EXPECT_EQ(reply.view(), "Hello");
  PUTREC(files.TALKFILE, 0, Str255("changed"));
  EXPECT_EQ(dir.Read("talk32.dat"), Record("Hello", 255));
}

TEST(PosixFileTest, TwoCopiesAppendingInOneDirectoryKeepBothRecords) {
  TempDir dir;
  for (const char* n : {"brain32.dat", "trans32.dat", "tranh32.dat"})
    dir.Write(n, {});
  PosixFileSystem fs(dir.path());
  FILESOBJECT mine, theirs;
  OpenDataFiles(fs, mine);
  OpenDataFiles(fs, theirs);
  ASSERT_EQ(LASTREC(mine, 2), 0);
  AppendRecord(theirs.BRAINFILE, Str255("theirs"));
  AppendRecord(mine.BRAINFILE, Str255("mine"));
  EXPECT_EQ(dir.Read("brain32.dat"),
            testing::Concat({Record("theirs", 255), Record("mine", 255)}));
}

TEST(PosixFileTest, ADirectoryByTheNameIsNoDataFile) {
  TempDir dir;
  ::mkdir(dir.File("talk32.dat").c_str(), 0755);
  PosixFileSystem fs(dir.path());
  EXPECT_EQ(fs.OpenExisting("talk32.dat"), nullptr);
  EXPECT_EQ(fs.Create("talk32.dat"), nullptr);
}

// A link under a data file's name is never followed, by any way the store
// opens a file: the file it points at is neither read nor changed.
TEST(PosixFileTest, ALinkByTheNameIsRefusedAndItsTargetLeftAlone) {
  TempDir dir;
  TempDir elsewhere;
  const std::vector<uint8_t> secret = {'s', 'e', 'c', 'r', 'e', 't'};
  elsewhere.Write("theirs", secret);
  for (const char* target : {"theirs", "missing"}) {
    std::filesystem::remove(dir.File("brain32.dat"));
    ::symlink(elsewhere.File(target).c_str(), dir.File("brain32.dat").c_str());
    PosixFileSystem fs(dir.path());
    int why = 0;
    EXPECT_EQ(fs.OpenExisting("brain32.dat", &why), nullptr) << target;
    EXPECT_EQ(why, kNotRegularFile) << target;
    EXPECT_EQ(fs.Create("brain32.dat", &why), nullptr) << target;
    EXPECT_EQ(why, kNotRegularFile) << target;
    EXPECT_EQ(fs.CreateNew("brain32.dat", &why), nullptr) << target;
    EXPECT_EQ(why, EEXIST) << target;
    EXPECT_TRUE(fs.Exists("brain32.dat")) << target;
    EXPECT_EQ(elsewhere.Read("theirs"), secret) << target;
    EXPECT_FALSE(elsewhere.Exists("missing")) << target;
  }
}

// A file whose name was taken by another, or removed, says so on its open
// descriptor, without a path lookup.
TEST(PosixFileTest, AReplacedOrRemovedFileIsUnlinked) {
  TempDir dir;
  dir.Write("brain32.dat", {1});
  PosixFileSystem fs(dir.path());
  auto f = fs.OpenExisting("brain32.dat");
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(f->Unlinked());
  dir.Write("copy", {2});
  ASSERT_EQ(::rename(dir.File("copy").c_str(), dir.File("brain32.dat").c_str()),
            0);
  EXPECT_TRUE(f->Unlinked());
  auto g = fs.OpenExisting("brain32.dat");
  ASSERT_NE(g, nullptr);
  ASSERT_TRUE(fs.Remove("brain32.dat"));
  EXPECT_TRUE(g->Unlinked());
}

struct IdentityCase {
  const char* what;
  std::function<void(int fd)> change;  // done through another descriptor
};

TEST(PosixFileTest, TheIdentityChangesWithTheFileAndOnlyThen) {
  const IdentityCase cases[] = {
      {"a record appended",
       [](int fd) {
         auto rec = Record("more", 255);
         ASSERT_EQ(::pwrite(fd, rec.data(), rec.size(), 510), 255);
       }},
      {"truncated", [](int fd) { ASSERT_EQ(::ftruncate(fd, 300), 0); }},
      {"rewritten to the same size with another time",
       [](int fd) {
         ASSERT_EQ(::pwrite(fd, "x", 1, 3), 1);
         const struct timespec times[2] = {{1000, 0}, {1000, 0}};
         ASSERT_EQ(::futimens(fd, times), 0);
       }},
  };
  for (const IdentityCase& c : cases) {
    TempDir dir;
    dir.Write("brain32.dat",
              testing::Concat({Record("one", 255), Record("two", 255)}));
    PosixFileSystem fs(dir.path());
    auto file = fs.OpenExisting("brain32.dat");
    ASSERT_NE(file, nullptr);
    FileIdentity before, again, after;
    ASSERT_TRUE(file->Identity(&before));
    uint8_t buf[255];
    file->ReadAt(0, buf, sizeof buf);
    ASSERT_TRUE(file->Identity(&again));
    EXPECT_TRUE(before == again) << c.what;
    EXPECT_EQ(before.size, 510u);

    int other = ::open(dir.File("brain32.dat").c_str(), O_RDWR);
    c.change(other);
    ::close(other);
    ASSERT_TRUE(file->Identity(&after));
    EXPECT_FALSE(before == after) << c.what;
  }
}

TEST(PosixFileTest, SharedLocksShareAndKeepTheExclusiveOut) {
  TempDir dir;
  dir.Write("brain32.dat", Record("one", 255));
  PosixFileSystem fs(dir.path());
  auto a = fs.OpenExisting("brain32.dat");
  auto b = fs.OpenExisting("brain32.dat");
  int writer = ::open(dir.File("brain32.dat").c_str(), O_RDWR);
  {
    EXPECT_EQ(a->Lock(LockMode::kShared), 0);
    EXPECT_EQ(b->Lock(LockMode::kShared), 0);
    EXPECT_NE(::flock(writer, LOCK_EX | LOCK_NB), 0);
    a->Unlock();
    b->Unlock();
  }
  // Both released with their scopes.
  EXPECT_EQ(::flock(writer, LOCK_EX | LOCK_NB), 0);
  ::close(writer);
}

std::atomic<bool> g_waiter_done{false};
void StopOnSignal(int sig) { RequestStop(sig); }

// Every wait for a lock, a file's or the directory's, shared or exclusive,
// ends at a stop with kInterrupted and nothing held.
TEST(PosixFileTest, AWaitForAnyLockGivesUpOnAStop) {
  struct WaitCase {
    const char* name;
    bool directory;
    LockMode mode;
  };
  const WaitCase cases[] = {
      {"a file's shared lock", false, LockMode::kShared},
      {"a file's exclusive lock", false, LockMode::kExclusive},
      {"the directory's shared lock", true, LockMode::kShared},
      {"the directory's exclusive lock", true, LockMode::kExclusive},
  };
  for (const WaitCase& c : cases) {
    TempDir dir;
    dir.Write("brain32.dat", Record("one", 255));
    PosixFileSystem fs(dir.path());
    auto reader = fs.OpenExisting("brain32.dat");
    int holder = c.directory
                     ? ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY)
                     : ::open(dir.File("brain32.dat").c_str(), O_RDWR);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0) << c.name;

    // As the terminal installs it: no restart, so the wait is interrupted.
    struct sigaction sa = {}, old = {};
    sa.sa_handler = StopOnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR1, &sa, &old);
    g_waiter_done = false;
    int got = 0;
    std::thread waiter([&] {
      got = c.directory ? fs.LockDirectory(c.mode) : reader->Lock(c.mode);
      g_waiter_done = true;
    });
    // Signalled until it notices, since a signal that lands before the wait
    // begins interrupts nothing.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!g_waiter_done && std::chrono::steady_clock::now() < deadline) {
      ::pthread_kill(waiter.native_handle(), SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const bool gave_up = g_waiter_done;
    ::flock(holder, LOCK_UN);  // lets a waiter that did not notice go
    waiter.join();
    sigaction(SIGUSR1, &old, nullptr);
    ClearStop();
    // Nothing is held after the wait that gave up.
    EXPECT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0) << c.name;
    ::close(holder);
    EXPECT_TRUE(gave_up) << c.name;
    EXPECT_EQ(got, kInterrupted) << c.name;
  }
}

// A directory that cannot be read cannot be locked: the reason comes back
// at once, and no wait begins.
TEST(PosixFileTest, ADirectoryThatCannotBeOpenedSaysWhyItCannotBeLocked) {
  TempDir dir;
  PosixFileSystem missing(dir.File("gone"));
  EXPECT_EQ(missing.LockDirectory(LockMode::kShared), ENOENT);
  PosixFileSystem file(dir.File("brain32.dat"));
  dir.Write("brain32.dat", Record("one", 255));
  EXPECT_EQ(file.LockDirectory(LockMode::kExclusive), ENOTDIR);
}

// The directory's shared lock taken inside another of this process's is
// that lock: the inner release leaves the outer held.
TEST(PosixFileTest, ANestedSharedDirectoryLockKeepsTheOuterOne) {
  TempDir dir;
  PosixFileSystem fs(dir.path());
  int other = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(fs.LockDirectory(LockMode::kShared), 0);
  ASSERT_EQ(fs.LockDirectory(LockMode::kShared), 0);
  fs.UnlockDirectory();
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
  fs.UnlockDirectory();
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);
}

}  // namespace
}  // namespace quorvin
