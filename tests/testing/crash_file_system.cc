/*
 * Keeps files in memory twice, as a running program sees them and as they would be found after a
 * power cut, to test what a crash at a chosen change leaves behind. Writes, truncations,
 * creations, removals and syncs first pass through Begin, which numbers and logs them and decides
 * whether they happen, fail or are torn. What happened waits in a pending list, on the inode for
 * bytes and on the file system for names, until a sync makes it durable. The After functions build
 * an image from the durable state and chosen pending changes, and a new CrashFileSystem can be
 * started from that image.
 */
#include "testing/crash_file_system.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "store/files.h"
#include "store/journal.h"

namespace quorvin {

// A file's bytes as the kernel has them and as the disk has them, and the
// changes between the two, so that a partial cut can write some of them
// back.
struct CrashFileSystem::Inode {
  struct Change {
    // The number Begin gave this change, counted from 1 over the whole file system.
    // AfterPartialCut asks by this number whether the change reached the disk.
    int change;
    bool truncate;
    uint64_t at;  // the write's offset, or the truncation's size
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> live;
  std::vector<uint8_t> durable;
  // In the order they were made. Applied to durable one after another they give live, so each
  // change to live has to be added here too.
  std::vector<Change> pending;
  // Goes up with each change to live and serves as the file's time stamps, so a change shows in
  // Identity even when the size stays the same.
  uint64_t version = 0;
  // Its inode number, taken from its name: the directory a crash leaves,
  // built anew from its image, holds the same files as the one the journal
  // was written in, as a disk's directory does.
  uint64_t number = 0;
  static uint64_t NumberOf(const std::string& name) {
    // The top bit is always set, so the number is never 0.
    return std::hash<std::string>()(name) | (uint64_t{1} << 63);
  }

  static void Apply(std::vector<uint8_t>& bytes, const Change& c) {
    if (c.truncate) {
      bytes.resize(c.at);
      return;
    }
    // A write past the end fills the gap with zeros, as a real file does. This also happens when
    // an earlier write was lost and a later one kept.
    if (bytes.size() < c.at + c.bytes.size())
      bytes.resize(c.at + c.bytes.size());
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + c.at);
  }
};

namespace {

class CrashFile : public RawFile {
 public:
  CrashFile(CrashFileSystem* fs, std::string name,
            std::shared_ptr<CrashFileSystem::Inode> inode)
      : fs_(fs), name_(std::move(name)), inode_(std::move(inode)) {}

  size_t ReadAt(uint64_t offset, uint8_t* buf, size_t n) override {
    const std::vector<uint8_t>& b = inode_->live;
    if (offset >= b.size()) return 0;
    const size_t got = std::min<uint64_t>(n, b.size() - offset);
    std::memcpy(buf, b.data() + offset, got);
    return got;
  }

  bool WriteAt(uint64_t offset, const uint8_t* buf, size_t n,
               int* error) override {
    // Begin sets this on each refusal, and a torn write reports it as well.
    int why = EIO;
    const auto verdict =
        fs_->Begin("write " + name_ + " " + std::to_string(offset) + "+" +
                       std::to_string(n),
                   &why);
    size_t part = n;
    if (verdict == CrashFileSystem::Verdict::kFail) part = 0;
    // A torn write lands its first bytes and still reports failure. With torn_bytes of 3 and n of
    // 10, three bytes go into live and pending, and the caller gets false.
    if (verdict == CrashFileSystem::Verdict::kTorn)
      part = std::min(n, fs_->torn_bytes());
    if (part > 0) {
      CrashFileSystem::Inode::Change c{fs_->changes(), false, offset,
                                       std::vector<uint8_t>(buf, buf + part)};
      CrashFileSystem::Inode::Apply(inode_->live, c);
      inode_->pending.push_back(std::move(c));
      ++inode_->version;
    }
    if (part < n) {
      if (error != nullptr) *error = why;
      return false;
    }
    return true;
  }

  uint64_t Size() override { return inode_->live.size(); }

  bool Truncate(uint64_t size, int* error) override {
    int why = EIO;
    // Never torn: Begin stops before a truncation that falls on the torn change.
    if (fs_->Begin("truncate " + name_ + " " + std::to_string(size), &why) !=
        CrashFileSystem::Verdict::kDo) {
      if (error != nullptr) *error = why;
      return false;
    }
    CrashFileSystem::Inode::Change c{fs_->changes(), true, size, {}};
    CrashFileSystem::Inode::Apply(inode_->live, c);
    inode_->pending.push_back(std::move(c));
    ++inode_->version;
    return true;
  }

  bool Identity(FileIdentity* id) override {
    id->size = inode_->live.size();
    // Both times move together with the version, so code that compares identities notices any
    // write, truncation or re-creation.
    id->modified_sec = static_cast<int64_t>(inode_->version);
    id->changed_sec = static_cast<int64_t>(inode_->version);
    id->inode = inode_->number;
    id->mode = 0100644;
    return true;
  }

  // One process: no lock ever waits.
  int Lock(LockMode) override { return 0; }
  void Unlock() override {}

  bool Sync(int* error) override {
    int why = EIO;
    if (fs_->Begin("sync " + name_, &why) != CrashFileSystem::Verdict::kDo) {
      if (error != nullptr) *error = why;
      return false;
    }
    // Makes this file's bytes durable but not its name. A new file that is synced without
    // SyncDirectory is still missing after a power cut.
    inode_->durable = inode_->live;
    inode_->pending.clear();
    return true;
  }

  // True once no name leads to this inode, although the open file can still be read and written.
  bool Unlinked() override { return !fs_->Linked(inode_.get()); }

 private:
  CrashFileSystem* fs_;
  std::string name_;
  std::shared_ptr<CrashFileSystem::Inode> inode_;
};

}  // namespace

CrashFileSystem::CrashFileSystem(const Image& durable) {
  for (const auto& [name, bytes] : durable) {
    auto inode = std::make_shared<Inode>();
    inode->live = bytes;
    inode->durable = bytes;
    inode->number = Inode::NumberOf(name);
    live_[name] = inode;
  }
  // Both maps share the same inodes. They differ only in names, after a Create or a Remove that no
  // SyncDirectory has followed.
  durable_ = live_;
}

CrashFileSystem::~CrashFileSystem() = default;

CrashFileSystem::Verdict CrashFileSystem::Begin(const std::string& what,
                                                int* error) {
  *error = EIO;
  if (stopped_) return Verdict::kFail;
  // With stop_after_ at 3, three changes go through and the fourth finds changes_ at 3 and stops.
  // Only writes can be torn, so another kind of change due at torn_at_ stops here instead. Neither
  // is counted or logged, and everything after it fails too.
  if (changes_ == stop_after_ ||
      (changes_ + 1 == torn_at_ && what.compare(0, 6, "write ") != 0)) {
    stopped_ = true;
    return Verdict::kFail;
  }
  ++changes_;
  log_.push_back(what);
  // A single failure: it takes a number and a place in the log, but later changes go on, unlike
  // after a stop.
  if (changes_ == fail_at_) {
    *error = fail_error_;
    log_.back() += " (failed)";
    return Verdict::kFail;
  }
  if (changes_ == torn_at_) {
    // The torn write is the last thing to reach the files; each later change is refused.
    stopped_ = true;
    log_.back() += " (torn)";
    return Verdict::kTorn;
  }
  return Verdict::kDo;
}

bool CrashFileSystem::Linked(const Inode* inode) const {
  for (const auto& [name, i] : live_)
    if (i.get() == inode) return true;
  return false;
}

std::unique_ptr<RawFile> CrashFileSystem::Open(const std::string& name,
                                               std::shared_ptr<Inode> inode) {
  return std::make_unique<CrashFile>(this, name, std::move(inode));
}

std::unique_ptr<RawFile> CrashFileSystem::OpenExisting(const std::string& name,
                                                       int* error) {
  auto it = live_.find(name);
  if (it == live_.end()) {
    if (error != nullptr) *error = ENOENT;
    return nullptr;
  }
  return Open(name, it->second);
}

bool CrashFileSystem::Exists(const std::string& name) const {
  return live_.count(name) != 0;
}

std::unique_ptr<RawFile> CrashFileSystem::Create(const std::string& name,
                                                 int* error) {
  int why = EIO;
  if (Begin("create " + name, &why) != Verdict::kDo) {
    if (error != nullptr) *error = why;
    return nullptr;
  }
  auto it = live_.find(name);
  // An existing file is emptied in place and keeps its inode, so handles already open see it
  // empty. The name does not change, and only the truncation is pending.
  if (it != live_.end()) {
    Inode::Change c{changes_, true, 0, {}};
    Inode::Apply(it->second->live, c);
    it->second->pending.push_back(std::move(c));
    ++it->second->version;
    return Open(name, it->second);
  }
  auto inode = std::make_shared<Inode>();
  inode->number = Inode::NumberOf(name);
  live_[name] = inode;
  // The name waits here until SyncDirectory, while the inode's bytes wait for the file's own Sync.
  pending_.push_back({changes_, name, inode});
  return Open(name, inode);
}

std::unique_ptr<RawFile> CrashFileSystem::CreateNew(const std::string& name,
                                                    int* error) {
  if (Exists(name)) {
    // Refused before anything changes: no change to count.
    if (error != nullptr) *error = EEXIST;
    return nullptr;
  }
  return Create(name, error);
}

bool CrashFileSystem::Remove(const std::string& name, int* error) {
  if (!Exists(name)) {
    if (error != nullptr) *error = ENOENT;
    return false;
  }
  int why = EIO;
  if (Begin("remove " + name, &why) != Verdict::kDo) {
    if (error != nullptr) *error = why;
    return false;
  }
  // Only the name goes. Open handles and durable_ may still hold the inode, so a power cut before
  // SyncDirectory brings the file back.
  live_.erase(name);
  pending_.push_back({changes_, name, nullptr});
  return true;
}

bool CrashFileSystem::SyncDirectory(int* error) {
  int why = EIO;
  if (Begin("sync directory", &why) != Verdict::kDo) {
    if (error != nullptr) *error = why;
    return false;
  }
  // Makes names durable and not bytes: a file created but never synced itself is there after a
  // power cut, but empty.
  durable_ = live_;
  pending_.clear();
  return true;
}

CrashFileSystem::Image CrashFileSystem::AfterKill() const {
  // The kernel outlives the program, so each change made counts, synced or not.
  return AfterPartialCut([](int) { return true; });
}

CrashFileSystem::Image CrashFileSystem::AfterPowerCut() const {
  // The worst case: only what was synced is left, both of bytes and of names.
  return AfterPartialCut([](int) { return false; });
}

CrashFileSystem::Image CrashFileSystem::AfterPartialCut(
    const std::function<bool(int)>& keep, size_t landed) const {
  // Names are settled first and bytes after. The two are independent, so a name can survive
  // without its contents, and kept bytes are lost when their file's name is not kept.
  std::map<std::string, std::shared_ptr<Inode>> entries = durable_;
  for (const EntryChange& e : pending_) {
    if (!keep(e.change)) continue;
    if (e.inode == nullptr) {
      entries.erase(e.name);
    } else {
      entries[e.name] = e.inode;
    }
  }
  Image out;
  for (const auto& [name, inode] : entries) {
    std::vector<uint8_t> bytes = inode->durable;
    for (const Inode::Change& c : inode->pending) {
      if (!keep(c.change)) continue;
      if (c.truncate || c.bytes.size() <= landed) {
        Inode::Apply(bytes, c);
        continue;
      }
      Inode::Change part = c;
      // A longer write reaches its full length, but only its first bytes are real. With landed at
      // 4, a ten-byte write leaves 4 bytes of data and 6 zeros, as when the new size reached the
      // disk before the data did.
      std::fill(part.bytes.begin() + landed, part.bytes.end(), 0);
      Inode::Apply(bytes, part);
    }
    out[name] = std::move(bytes);
  }
  return out;
}

// Goes through a program start on the image a crash left: opens the data files, recovers from the
// journal and closes them again. Returns what RecoverJournal returned.
bool OpenAfresh(FileSystem& fs) {
  FILESOBJECT files;
  OpenDataFiles(fs, files);
  std::vector<FileFailure> failures;
  const bool recovered = RecoverJournal(fs, &failures);
  CloseDataFiles(files);
  return recovered;
}

}  // namespace quorvin
