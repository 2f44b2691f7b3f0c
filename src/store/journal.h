// The rollback journal: how every change to the data files other than an
// append is made all-or-nothing, across all the files it touches, under a
// kill at any instant and, with its syncs, under a power cut.
//
// The protocol, the only one by which records are rewritten or removed:
//  1. Take the rewrite's locks (store/locks.h): the directory's, then
//     every file's exclusive one, in the one order.
//  2. Recover a journal that a rewriter which died left behind (below).
//  3. Read the files and work out their new bytes.
//  4. Sync every file that will change (a conversation's appends are not
//     synced, and the journal stands on them), in the order a turn writes
//     them. Create the journal, kJournalName, beside the files, with O_EXCL
//     and without following a link. It holds, for every file that will
//     change, whether it existed, its identity, its size, and its bytes from
//     the first one that will change to its end; then a checksum over all
//     of it. Sync it, then the directory.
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
// A rollback never makes a file longer than the bytes it puts back: where a
// power cut took unsynced appends from below the first byte the rewrite
// changed, the file is left as it survived, not padded with zeros.
//
// Whose journal is obeyed: the checksum has no key, so anyone who can
// create a file in the directory could write one. A journal is rolled back
// (or, incomplete, removed) only when it is a regular file of one name,
// opened without following a link, owned by the user running the program,
// by root, or by the owner of every data file it would change; or, for a
// persona a group shares, when others may not write the directory and the
// journal's group is that of every file it changes, each of them writable by
// the group. Every field must be within the bounds below. Any other journal is
// never rolled back and never removed: nothing in the directory is read or
// written until its owner removes it. Each entry is rolled back only onto
// the file it was written for (its device and inode); an entry whose name
// now leads elsewhere, a backup moved into place, is dropped and named.
//
// The journal's bytes, every number 8 bytes little-endian unless said:
//   magic     "QVJOURN2"
//   count     entries that follow, 1 to 4
//   entry     per file, no file twice:
//     file      1 byte: its place, 0 brain32.dat, 1 trans32.dat,
//               2 tranh32.dat, 3 talk32.dat
//     existed   1 byte: 1 it was there, 0 the rewrite makes it
//     device, inode  the file's, as fstat gave them
//     size      its length before, at most kMaxRecords of its records
//     from      the first byte the rewrite changes, at most size
//     length    size - from
//     bytes     `length` bytes: its original bytes from `from` on
//     (a file that was not there has device, inode, size, from and
//     length 0)
//   checksum  FNV-1a of every byte before it
// The bounds keep every journal within kMaxJournalBytes. A whole journal of
// the earlier layout (magic "QVJOURN1", without device and inode) is
// refused as not this program's and kept: it may hold a rewrite's only
// copy of the old bytes.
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

// The grammar's fixed parts: the magic and the count, an entry's head
// before its bytes, and the checksum.
inline constexpr uint64_t kJournalHeadBytes = 8 + 8;
inline constexpr uint64_t kJournalEntryHeadBytes = 2 + 5 * 8;
inline constexpr uint64_t kJournalChecksumBytes = 8;

// The largest journal there is: every file at its record limit (a rewrite
// journals no file longer; longer ones are first cut), about 20 MB. A
// larger file by the name is no journal of this program's.
constexpr uint64_t JournalBound() {
  uint64_t n = kJournalHeadBytes + kJournalChecksumBytes;
  for (const DataFileInfo& info : kDataFiles)
    n += kJournalEntryHeadBytes +
         uint64_t{kMaxRecords} * static_cast<uint64_t>(info.record_size);
  return n;
}
inline constexpr uint64_t kMaxJournalBytes = JournalBound();

// The longest a journaled file may be: its record limit.
uint64_t JournaledSizeLimit(uint8_t file);

// Why a journal was not obeyed, beside the errno values and the codes of
// record_file.h: it belongs to someone the rules above do not trust (the
// FileFailure's owner says who), or its checksum holds but its fields are
// none this program writes (or it is larger than any).
constexpr int kNotOurs = -20;
constexpr int kNotAJournal = -21;
// An entry dropped because its file's name now leads elsewhere.
constexpr int kReplacedSinceCut = -22;

// A file that could not be read, written, made or removed, and why (an
// errno, or one of the codes above and in record_file.h).
struct FileFailure {
  const char* name;
  int error;
  uint32_t owner = 0;  // for kNotOurs: the journal's owner
};
// "brain32.dat: No space left on device", "quorvin.journal: not yours
// (uid 65534)", "quorvin.journal: not a regular file".
std::string FailureLine(const FileFailure& f);
// A journal that was not obeyed, as opposed to one that could not be
// rolled back.
bool NotObeyed(const FileFailure& f);
// What the programs say at the end for such a journal: "quorvin.journal is
// owned by nobody (uid 65534), not you or the files' owner: not rolled
// back; nothing read or written".
std::string NotObeyedLine(const FileFailure& f);

// What one file was before a rewrite.
struct JournalEntry {
  uint8_t file = 0;  // its place in FILESOBJECT: brain, trans, tranh, talk
  bool existed = true;
  uint64_t size = 0;           // its length before
  uint64_t from = 0;           // the first byte the rewrite changes
  std::vector<uint8_t> bytes;  // the original bytes from `from` to `size`
  uint64_t device = 0;         // the file the entry is for (fstat)
  uint64_t inode = 0;

  bool operator==(const JournalEntry&) const = default;
};

// The journal's bytes for these entries, checksum included.
std::vector<uint8_t> EncodeJournal(const std::vector<JournalEntry>& entries);

enum class JournalBytes {
  kWhole,       // a journal this program writes: its entries
  kIncomplete,  // cut short, torn or trailed by anything: no checksum holds
  kImpossible,  // the checksum holds, but no rewrite writes these fields
};
JournalBytes DecodeJournalBytes(const std::vector<uint8_t>& bytes,
                                std::vector<JournalEntry>* entries);
// The entries of a whole journal; false, with *entries empty, for any
// other bytes.
bool DecodeJournal(const std::vector<uint8_t>& bytes,
                   std::vector<JournalEntry>* entries);

// Whether a journal of this identity may be obeyed by user me, when the
// files it would change (those there now) are these, in the directory dir
// (null when the directory cannot be asked). The rules are above.
bool MayObey(const FileIdentity& journal, uint32_t me, const FileIdentity* dir,
             const std::vector<FileIdentity>& changed);

// Rolls back or removes a journal, with AllFilesLock held by the caller.
// Returns true when there is none (one path lookup) or it is gone; false,
// with the reasons in *failures (quorvin.journal: Permission denied,
// quorvin.journal: not yours), when it is still there: the files are then
// half rewritten, or someone else's journal lies beside them, and must not
// be read. Entries dropped because their file was replaced are added to
// *dropped (kReplacedSinceCut), when given.
bool RecoverLocked(FileSystem& fs, FILESOBJECT& files,
                   std::vector<FileFailure>* failures,
                   std::vector<FileFailure>* dropped = nullptr);

// The same for a caller that holds no lock of the directory's files, on
// descriptors of its own (so the caller's, whatever their state, take no
// part), under the directory's shared lock: nothing is opened or locked
// unless a journal is there. What every program runs before it first reads
// the files. A stop that ends a wait for a lock leaves the journal, and a
// failure kInterrupted on the file that was waited for.
bool RecoverJournal(FileSystem& fs, std::vector<FileFailure>* failures,
                    std::vector<FileFailure>* dropped = nullptr);

// Writes each entry's bytes back and cuts its file to its size, never
// making it longer than the bytes written reach; removes the files that
// did not exist, closing those that were made (one that could not be made
// keeps its open_status). Used by recovery and by a rewriter undoing its
// own failed step. False, with *failures, when a file could not be mended.
bool RollBack(FileSystem& fs, FILESOBJECT& files,
              const std::vector<JournalEntry>& entries,
              std::vector<FileFailure>* failures);

}  // namespace quorvin

#endif  // QUORVIN_STORE_JOURNAL_H_
