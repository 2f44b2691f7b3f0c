// ForwardingFile and WrappingFileSystem: the base of a probe laid over
// another file system (in memory or on disk) to watch or disturb what a
// turn does with its files. A probe overrides only the calls it watches;
// every other call passes through to the file underneath unchanged.
#ifndef QUORVIN_TESTING_FORWARDING_FILE_H_
#define QUORVIN_TESTING_FORWARDING_FILE_H_

#include <memory>
#include <string>
#include <utility>

#include "store/record_file.h"

namespace quorvin {

class ForwardingFile : public RawFile {
 public:
  explicit ForwardingFile(std::unique_ptr<RawFile> inner)
      : inner_(std::move(inner)) {}

  size_t ReadAt(uint64_t offset, uint8_t* buf, size_t n) override {
    return inner_->ReadAt(offset, buf, n);
  }
  bool WriteAt(uint64_t offset, const uint8_t* buf, size_t n,
               int* error) override {
    return inner_->WriteAt(offset, buf, n, error);
  }
  uint64_t Size() override { return inner_->Size(); }
  bool Truncate(uint64_t size, int* error) override {
    return inner_->Truncate(size, error);
  }
  bool Identity(FileIdentity* id) override { return inner_->Identity(id); }
  int Lock(LockMode mode) override { return inner_->Lock(mode); }
  void Unlock() override { inner_->Unlock(); }
  bool Sync(int* error) override { return inner_->Sync(error); }
  bool Unlinked() override { return inner_->Unlinked(); }
  int WriteRefusal() override { return inner_->WriteRefusal(); }

 private:
  std::unique_ptr<RawFile> inner_;
};

// Hands every file it opens or creates through Wrap, so a probe sees each
// data file by name.
class WrappingFileSystem : public FileSystem {
 public:
  explicit WrappingFileSystem(FileSystem* base) : base_(base) {}

  std::unique_ptr<RawFile> OpenExisting(const std::string& name,
                                        int* error) override {
    auto f = base_->OpenExisting(name, error);
    return f ? Wrap(name, std::move(f)) : nullptr;
  }
  bool Exists(const std::string& name) const override {
    return base_->Exists(name);
  }
  std::unique_ptr<RawFile> Create(const std::string& name,
                                  int* error) override {
    auto f = base_->Create(name, error);
    return f ? Wrap(name, std::move(f)) : nullptr;
  }
  std::unique_ptr<RawFile> CreateNew(const std::string& name,
                                     int* error) override {
    auto f = base_->CreateNew(name, error);
    return f ? Wrap(name, std::move(f)) : nullptr;
  }
  bool Remove(const std::string& name, int* error) override {
    return base_->Remove(name, error);
  }
  bool SyncDirectory(int* error) override {
    return base_->SyncDirectory(error);
  }
  bool NameIdentity(const std::string& name, FileIdentity* id,
                    int* error) const override {
    return base_->NameIdentity(name, id, error);
  }
  uint32_t User() const override { return base_->User(); }
  const char* DirectoryName() const override { return base_->DirectoryName(); }
  int LockDirectory(LockMode mode) override {
    return base_->LockDirectory(mode);
  }
  void UnlockDirectory() override { base_->UnlockDirectory(); }
  // A wrapped file is not the base's: asked the default way.

 protected:
  // The file to hand out in place of f (never null); f itself to leave
  // this one unwatched.
  virtual std::unique_ptr<RawFile> Wrap(const std::string& name,
                                        std::unique_ptr<RawFile> f) = 0;

 private:
  FileSystem* base_;
};

}  // namespace quorvin

#endif  // QUORVIN_TESTING_FORWARDING_FILE_H_
