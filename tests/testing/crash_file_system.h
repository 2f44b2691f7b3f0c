// CrashFileSystem: a directory in memory that can be stopped at any change,
// as a kill or a power cut stops a program, and then shows what the disk
// would hold.
//
// Every call that changes something is a change, numbered from 1 and
// logged: a write, a truncation, a file's sync, a create, a remove and a
// sync of the directory. The world can stop after any one of them (every
// later change fails with EIO and does nothing), or stop inside a write
// (part of its bytes land), or one change can fail while the world goes
// on, as a full disk makes it.
//
// What survives is told apart as a disk tells it: a file's bytes are
// durable as of its last Sync, the directory's entries as of the last
// SyncDirectory (a file created since vanishes, one removed since comes
// back with its durable bytes). A kill keeps everything (the kernel has
// it); a power cut keeps only the durable state; a partial cut keeps the
// durable state and a chosen subset of the changes made since, in order.
#ifndef QUORVIN_TESTING_CRASH_FILE_SYSTEM_H_
#define QUORVIN_TESTING_CRASH_FILE_SYSTEM_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "store/record_file.h"

namespace quorvin {

class CrashFileSystem : public FileSystem {
 public:
  // Names and their bytes: a directory's content.
  using Image = std::map<std::string, std::vector<uint8_t>>;

  // An empty directory, or these files, synced and in a synced directory.
  CrashFileSystem() = default;
  explicit CrashFileSystem(const Image& durable);
  ~CrashFileSystem() override;

  // Changes 1 to n happen; the world stops before change n + 1. 0 stops
  // before the first.
  void StopAfter(int n) { stop_after_ = n; }
  // Change n, a write, stores only its first `bytes` bytes, then the world
  // stops. A change n that is no write stops the world before it.
  void StopInside(int n, size_t bytes) {
    torn_at_ = n;
    torn_bytes_ = bytes;
  }
  // Change n fails with error and does nothing; the world goes on.
  void FailAt(int n, int error) {
    fail_at_ = n;
    fail_error_ = error;
  }

  bool stopped() const { return stopped_; }
  // Changes made so far (a failed one included), that is the crash points
  // passed.
  int changes() const { return changes_; }
  // One line a change, in order: "write trans32.dat 0+198".
  const std::vector<std::string>& log() const { return log_; }

  // What a kill leaves: every change made.
  Image AfterKill() const;
  // What a power cut leaves: the durable state alone.
  Image AfterPowerCut() const;
  // The durable state and, of the changes made since it, those that keep
  // says were written back (by change number), in order. Of a write kept,
  // only the first `landed` bytes made it: the file has its new size, but
  // the rest reads as zeros, as after a cut that wrote the size and not all
  // the blocks.
  Image AfterPartialCut(const std::function<bool(int)>& keep,
                        size_t landed = SIZE_MAX) const;

  std::unique_ptr<RawFile> OpenExisting(const std::string& name,
                                        int* error = nullptr) override;
  bool Exists(const std::string& name) const override;
  std::unique_ptr<RawFile> Create(const std::string& name,
                                  int* error = nullptr) override;
  std::unique_ptr<RawFile> CreateNew(const std::string& name,
                                     int* error = nullptr) override;
  bool Remove(const std::string& name, int* error = nullptr) override;
  bool SyncDirectory(int* error = nullptr) override;

  // What a change may do, decided when it is asked for.
  enum class Verdict { kDo, kFail, kTorn };
  struct Inode;
  // Numbers and logs one change; public for the files it hands out.
  Verdict Begin(const std::string& what, int* error);
  size_t torn_bytes() const { return torn_bytes_; }
  bool Linked(const Inode* inode) const;

 private:
  std::unique_ptr<RawFile> Open(const std::string& name,
                                std::shared_ptr<Inode> inode);
  // A change of the directory not yet synced: name to inode, or removed.
  struct EntryChange {
    int change;
    std::string name;
    std::shared_ptr<Inode> inode;  // null: removed
  };

  std::map<std::string, std::shared_ptr<Inode>> live_;
  std::map<std::string, std::shared_ptr<Inode>> durable_;
  std::vector<EntryChange> pending_;

  int changes_ = 0;
  int stop_after_ = -1;
  int torn_at_ = -1;
  size_t torn_bytes_ = 0;
  int fail_at_ = -1;
  int fail_error_ = 0;
  bool stopped_ = false;
  std::vector<std::string> log_;
};

// What the next program to open the directory does: it opens the data
// files and recovers before it reads. Returns whether the recovery said it
// went through.
bool OpenAfresh(FileSystem& fs);

}  // namespace quorvin

#endif  // QUORVIN_TESTING_CRASH_FILE_SYSTEM_H_
