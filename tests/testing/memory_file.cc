/*
 * Keeps data files as byte vectors in shared states, found by name in a map. An open file shares
 * ownership of its state, so it goes on using the same bytes after Remove has dropped the name.
 * Reads, writes and locks update counters there and run the hooks a test has set. No lock waits or
 * conflicts: holders are only counted.
 */
#include "testing/memory_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quorvin {
namespace {

class MemoryFile : public RawFile {
 public:
  explicit MemoryFile(std::shared_ptr<MemoryFileState> state)
      : keep_(state), state_(state.get()) {}

  ~MemoryFile() override { Unlock(); }

  size_t ReadAt(uint64_t offset, uint8_t* buf, size_t n) override {
    ++state_->reads;
    // Runs before the size is looked at, so a hook that grows or empties the file decides what
    // this read gets.
    if (state_->on_read) state_->on_read(state_->reads);
    if (offset >= state_->bytes.size()) return 0;
    // Stops at the end of the file: 5 bytes asked at offset 8 of a 10-byte file give 2.
    size_t got = std::min<uint64_t>(n, state_->bytes.size() - offset);
    std::memcpy(buf, state_->bytes.data() + offset, got);
    state_->bytes_read += got;
    return got;
  }

  bool WriteAt(uint64_t offset, const uint8_t* buf, size_t n,
               int* error) override {
    ++state_->write_calls;
    if (state_->on_write) state_->on_write(state_->write_calls);
    // A short_write that is set decides even when refuse_writes is on. With a limit of 3, a write
    // of 8 stores 3 bytes and fails with refuse_error, while a write of 3 fits and goes on below.
    if (state_->refuse_writes || state_->short_write >= 0) {
      size_t part = state_->short_write < 0
                        ? 0
                        : std::min<size_t>(n, state_->short_write);
      if (part > 0) {
        if (state_->bytes.size() < offset + part)
          state_->bytes.resize(offset + part);
        std::memcpy(state_->bytes.data() + offset, buf, part);
        ++state_->version;
      }
      if (part < n) {
        if (error != nullptr) *error = state_->refuse_error;
        return false;
      }
    }
    // A write beyond the end fills the gap with zeros: 2 bytes at offset 6 of a 4-byte file make
    // it 8 long, with bytes 4 and 5 zero.
    if (state_->bytes.size() < offset + n) state_->bytes.resize(offset + n);
    std::memcpy(state_->bytes.data() + offset, buf, n);
    ++state_->writes;
    ++state_->version;
    return true;
  }

  uint64_t Size() override { return state_->bytes.size(); }
  bool Truncate(uint64_t size, int* error) override {
    if (state_->refuse_writes) {
      if (error != nullptr) *error = state_->refuse_error;
      return false;
    }
    state_->bytes.resize(size);
    ++state_->version;
    return true;
  }

  bool Identity(FileIdentity* id) override {
    ++state_->identity_calls;
    id->size = state_->bytes.size();
    // The version takes the place of both times, so a rewrite that keeps the size still changes
    // the identity.
    id->modified_sec = static_cast<int64_t>(state_->version);
    id->changed_sec = static_cast<int64_t>(state_->version);
    id->inode = reinterpret_cast<uintptr_t>(state_);
    id->owner = state_->owner;
    id->group = state_->group;
    id->mode = state_->mode;
    return true;
  }

  // One process: nothing ever waits, but holders are counted so that a test
  // can see which lock a pass holds.
  int Lock(LockMode mode) override {
    // Given up first, so that going from shared to exclusive never counts this file twice, and a
    // refusal leaves it holding nothing.
    Unlock();
    if (state_->lock_error != 0) return state_->lock_error;
    if (mode == LockMode::kExclusive) {
      held_ = kExclusive;
      ++state_->exclusive_holders;
    } else {
      held_ = kShared;
      ++state_->shared_holders;
    }
    ++state_->locks_taken;
    // Called after the counts are raised, so the hook sees this lock as held.
    if (state_->on_lock) state_->on_lock(mode);
    return 0;
  }
  bool Sync(int* error) override {
    (void)error;
    ++state_->syncs;
    return true;
  }
  bool Unlinked() override { return state_->removed; }

  void Unlock() override {
    if (held_ == kShared) --state_->shared_holders;
    if (held_ == kExclusive) --state_->exclusive_holders;
    // Reset so that a second Unlock, such as the destructor's, lowers no count again.
    held_ = kNone;
  }

 private:
  enum Held { kNone, kShared, kExclusive };
  std::shared_ptr<MemoryFileState> keep_;
  MemoryFileState* state_;
  Held held_ = kNone;
};

}  // namespace

std::unique_ptr<RawFile> MemoryFileSystem::OpenExisting(const std::string& name,
                                                        int* error) {
  auto it = files_.find(name);
  if (it == files_.end()) {
    if (error != nullptr) *error = ENOENT;
    return nullptr;
  }
  if (it->second->refuse_open != 0) {
    if (error != nullptr) *error = it->second->refuse_open;
    return nullptr;
  }
  return std::make_unique<MemoryFile>(it->second);
}

std::unique_ptr<RawFile> MemoryFileSystem::Create(const std::string& name,
                                                  int* error) {
  // Checked before File is called, so a refused create neither empties an existing file nor adds
  // an entry.
  auto refused = refuse_create_.find(name);
  if (refused != refuse_create_.end()) {
    if (error != nullptr) *error = refused->second;
    return nullptr;
  }
  // An existing state is emptied in place, so files already open on it see their bytes go too.
  MemoryFileState& state = File(name);
  state.bytes.clear();
  ++state.version;
  return std::make_unique<MemoryFile>(files_[name]);
}

std::unique_ptr<RawFile> MemoryFileSystem::CreateNew(const std::string& name,
                                                     int* error) {
  // Must come before Create, which would empty the existing file.
  if (Exists(name)) {
    if (error != nullptr) *error = EEXIST;
    return nullptr;
  }
  return Create(name, error);
}

bool MemoryFileSystem::Remove(const std::string& name, int* error) {
  auto it = files_.find(name);
  if (it == files_.end()) {
    if (error != nullptr) *error = ENOENT;
    return false;
  }
  // Set before the erase, which may free the state when no file is open on it. A later Create of
  // the name starts a new state.
  it->second->removed = true;
  files_.erase(it);
  return true;
}

bool MemoryFileSystem::SyncDirectory(int* error) {
  (void)error;
  return true;
}

void MemoryFileSystem::Put(const std::string& name,
                           std::vector<uint8_t> bytes) {
  // Changes the state directly, so write refusals and hooks play no part, and files already open
  // see the new bytes.
  MemoryFileState& state = File(name);
  state.bytes = std::move(bytes);
  ++state.version;
}

bool MemoryFileSystem::NameIdentity(const std::string& name, FileIdentity* id,
                                    int* error) const {
  if (name == ".") {
    *id = directory;
    return true;
  }
  auto it = files_.find(name);
  if (it == files_.end()) {
    if (error != nullptr) *error = ENOENT;
    return false;
  }
  const MemoryFileState& s = *it->second;
  *id = FileIdentity{};
  id->size = s.bytes.size();
  // The same state address that an open file's Identity gives, so the two can be matched; the
  // times keep their defaults here.
  id->inode = reinterpret_cast<uintptr_t>(&s);
  id->owner = s.owner;
  id->group = s.group;
  id->mode = s.mode;
  return true;
}

bool MemoryFileSystem::Exists(const std::string& name) const {
  return files_.count(name) != 0;
}

MemoryFileState& MemoryFileSystem::File(const std::string& name) {
  // A new name gets a null pointer here, filled at once so that lookups elsewhere can dereference
  // what they find.
  auto& slot = files_[name];
  if (slot == nullptr) slot = std::make_shared<MemoryFileState>();
  return *slot;
}

}  // namespace quorvin
