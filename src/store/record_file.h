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

// Reasons a file operation failed that have no errno of their own. errno
// values are positive, so these never collide with one.
constexpr int kNotRegularFile = -1;  // a directory, FIFO, device... by the name
constexpr int kFileFull = -2;        // the record numbers are used up

class RawFile {
 public:
  virtual ~RawFile() = default;

  // Reads up to n bytes at offset into buf. Returns how many bytes were read;
  // 0 at or past the end of the file and on any failure.
  virtual size_t ReadAt(uint64_t offset, uint8_t* buf, size_t n) = 0;

  // Writes n bytes at offset. Returns false when not every byte was written,
  // and then sets *error (when given) to the errno that stopped it. Bytes
  // written before the failure stay written.
  virtual bool WriteAt(uint64_t offset, const uint8_t* buf, size_t n,
                       int* error = nullptr) = 0;

  // The file's current length in bytes; 0 on failure.
  virtual uint64_t Size() = 0;

  // Cuts the file to size bytes, keeping it the same file (every descriptor
  // open on it sees the new length). Returns false when that failed, and
  // then sets *error (when given) to the errno.
  virtual bool Truncate(uint64_t size, int* error = nullptr) = 0;

  // Advisory exclusive lock shared with every other process that opens the
  // same file; used to make count-then-append atomic. Blocks until granted.
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens an existing regular file for reading and writing (for reading only
  // when it is write-protected; its writes then fail with the reason); never
  // creates one, and never waits, whatever lies under the name. Returns
  // nullptr when the file does not exist or cannot be opened, and sets
  // *error (when given) to the errno, or to kNotRegularFile.
  virtual std::unique_ptr<RawFile> OpenExisting(const std::string& name,
                                                int* error = nullptr) = 0;

  // True unless the name is certainly free: false only when nothing, not
  // even a dangling link, is there under that name. A file system that
  // cannot tell keeps this default.
  virtual bool Exists(const std::string& name) const {
    (void)name;
    return true;
  }

  // Creates the file, or truncates it to length 0 when it is an existing
  // regular file, and opens it for reading and writing. Returns nullptr on
  // failure, with *error set as for OpenExisting; the file is then left as
  // it was.
  virtual std::unique_ptr<RawFile> Create(const std::string& name,
                                          int* error = nullptr) = 0;
};

}  // namespace quorvin

#endif  // QUORVIN_STORE_RECORD_FILE_H_
