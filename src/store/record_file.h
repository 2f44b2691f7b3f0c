// The file system seam of the knowledge store: byte-addressed files that the
// record routines view as fixed-size records.
//
// Two implementations: PosixFileSystem (descriptors, pread/pwrite, flock) for
// the program and MemoryFileSystem (in the testing library) for tests.
// Neither buffers in user space: a Write that returns has reached the file.
#ifndef QUORVIN_STORE_RECORD_FILE_H_
#define QUORVIN_STORE_RECORD_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace quorvin {

class RawFile {
 public:
  virtual ~RawFile() = default;

  // Reads up to n bytes at offset into buf. Returns how many bytes were read;
  // 0 at or past the end of the file and on any failure.
  virtual size_t ReadAt(uint64_t offset, uint8_t* buf, size_t n) = 0;

  // Writes n bytes at offset. Returns false when not every byte was written;
  // the caller has no way to report that and drops it.
  virtual bool WriteAt(uint64_t offset, const uint8_t* buf, size_t n) = 0;

  // The file's current length in bytes; 0 on failure.
  virtual uint64_t Size() = 0;

  // Advisory exclusive lock shared with every other process that opens the
  // same file; used to make count-then-append atomic. Blocks until granted.
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens an existing file for reading and writing; never creates one.
  // Returns nullptr when the file does not exist or cannot be opened.
  virtual std::unique_ptr<RawFile> OpenExisting(const std::string& name) = 0;

  // True unless the name is certainly free: false only when nothing, not
  // even a dangling link, is there under that name. A file system that
  // cannot tell keeps this default.
  virtual bool Exists(const std::string& name) const {
    (void)name;
    return true;
  }

  // Creates the file, or truncates it to length 0 when it exists, and opens
  // it for reading and writing. Returns nullptr on failure; the file is then
  // left as it was.
  virtual std::unique_ptr<RawFile> Create(const std::string& name) = 0;
};

}  // namespace quorvin

#endif  // QUORVIN_STORE_RECORD_FILE_H_
