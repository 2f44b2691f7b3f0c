// The rollback journal: how every change to the data files other than an
// append is made all-or-nothing, across all the files it touches, under a
// kill at any instant and, with its syncs, under a power cut.
//
// The protocol, the only one by which records are rewritten or removed:
//  1. Take the rewrite's locks (store/locks.h): the directory's, then
//     every file's exclusive one, in the one order.
//  2. Recover a journal that a rewriter which died left behind (below).
//  3. Read the files and work out their new bytes.
//  4. Create the journal, kJournalName, beside the files, with O_EXCL and
//     without following a link. It holds, for every file that will change,
//     whether it existed, its size, and its bytes from the first one that
//     will change to its end; then a checksum over all of it. Sync it, then
//     the directory.
//  5. Change the files in place (creating those that did not exist), cut
//     them to their new sizes and sync them.
//  6. Remove the journal and sync the directory. That is the commit.
// A rewriter that fails in step 5 puts the old bytes back itself and removes
// the journal; nothing is changed.
//
// Recovery: whoever holds every file's exclusive lock and finds the journal
// knows its writer is dead, since a live one holds the locks for as long as
// the journal exists. A complete journal (its checksum holds) is rolled
// back: the original bytes written back, the files cut to their original
// sizes, files that did not exist removed, everything synced, the journal
// removed. An incomplete one was never followed by a change, and is removed.
// Every program that opens the directory recovers before it reads, and a
// conversation checks for a journal at every pass and append (one path
// lookup) while it holds a lock that no live rewriter could share.
#ifndef QUORVIN_STORE_JOURNAL_H_
#define QUORVIN_STORE_JOURNAL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "store/files.h"
#include "store/locks.h"
#include "store/record_file.h"

namespace quorvin {

inline constexpr char kJournalName[] = "quorvin.journal";

// A journal file larger than this is no journal of ours: the four files at
// their largest, with room to spare.
constexpr uint64_t kMaxJournalBytes = uint64_t{64} << 20;

// A file that could not be read, written, made or removed, and why (an
// errno, or kNotRegularFile).
struct FileFailure {
  const char* name;
  int error;
};
// "brain32.dat: No space left on device".
std::string FailureLine(const FileFailure& f);

// What one file was before a rewrite.
struct JournalEntry {
  uint8_t file = 0;  // its place in FILESOBJECT: brain, trans, tranh, talk
  bool existed = true;
  uint64_t size = 0;           // its length before
  uint64_t from = 0;           // the first byte the rewrite changes
  std::vector<uint8_t> bytes;  // the original bytes from `from` to `size`

  bool operator==(const JournalEntry&) const = default;
};

// The journal's bytes for these entries, checksum included.
std::vector<uint8_t> EncodeJournal(const std::vector<JournalEntry>& entries);
// The entries of a complete journal. False, with *entries empty, for bytes
// that are not one: cut short, torn, trailed by anything, or checksummed
// wrong.
bool DecodeJournal(const std::vector<uint8_t>& bytes,
                   std::vector<JournalEntry>* entries);

// Rolls back or removes a journal, with AllFilesLock held by the caller.
// Returns true when there is none (one path lookup) or it is gone; false,
// with the reasons in *failures (quorvin.journal: Permission denied),
// when it is still there: the files are then half rewritten and must not be
// read.
bool RecoverLocked(FileSystem& fs, FILESOBJECT& files,
                   std::vector<FileFailure>* failures);

// The same for a caller that holds no lock of the directory's files, on
// descriptors of its own (so the caller's, whatever their state, take no
// part), under the directory's shared lock: nothing is opened or locked
// unless a journal is there. What every program runs before it first reads
// the files. A stop that ends a wait for a lock leaves the journal, and a
// failure kInterrupted on the file that was waited for.
bool RecoverJournal(FileSystem& fs, std::vector<FileFailure>* failures);

// Writes each entry's bytes back and cuts its file to its size; removes
// the files that did not exist, closing those that were made (one that
// could not be made keeps its open_status). Used by recovery and by a
// rewriter undoing its own failed step. False, with *failures, when a file
// could not be mended.
bool RollBack(FileSystem& fs, FILESOBJECT& files,
              const std::vector<JournalEntry>& entries,
              std::vector<FileFailure>* failures);

}  // namespace quorvin

#endif  // QUORVIN_STORE_JOURNAL_H_
