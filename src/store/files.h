// The four data files and the record routines through which everything else
// reaches them.
//
// Record numbers are 16-bit: record n starts at byte n * record size, and a
// file is never taken past kMaxRecords records.
//
// Appends are explicit. AppendRecord and AppendRule count and write under
// the file's lock (store/locks.h) in one step, so the record lands right after
// the last whole one as it is at the moment of writing, whatever another
// running copy appended or cut since. PUTREC at a number is a plain write at
// that number: a count LASTREC gave earlier can be stale by the time it is
// written at.
//
// Failure semantics, the same for every routine: a file that could not be
// opened is unusable for the run; reads from it leave their destination
// unchanged, writes to it store nothing, counts on it are 0 and its
// end-of-file test is true. No routine stops or returns an error to its
// caller's caller, but each file keeps the Status of its opening and of its
// last write, so that the program can say so.
#ifndef QUORVIN_STORE_FILES_H_
#define QUORVIN_STORE_FILES_H_

#include <cerrno>
#include <cstdint>

#include "base/short_string.h"
#include "store/data_file.h"
#include "store/record_codec.h"
#include "store/record_file.h"
#include "store/rules.h"
#include "store/status.h"

namespace quorvin {

void BindFile(DataFile& f, const char* name);

// The start-up of the store: binds the four names, in fs's directory, and
// opens them as existing files with their record sizes, both in kOpenOrder.
// A file that cannot be opened stays unusable.
void OpenDataFiles(FileSystem& fs, FILESOBJECT& files);
// Closes them, in kCloseOrder.
void CloseDataFiles(FILESOBJECT& files);
// Clears each file's last_write, so that the next writes show alone.
void ForgetWrites(FILESOBJECT& files);
// Opens the bound file as an existing file; never creates it.
void OpenExisting(FileSystem& fs, DataFile& f, int16_t record_size);
void CloseFile(DataFile& f);

// Number of whole records, at most kMaxRecords; 0 for an unusable file.
int32_t WholeRecords(DataFile& f);
// The same for a file of size bytes (a size its Identity gave).
int32_t WholeRecordsIn(const DataFile& f, uint64_t size);

// True when the position, in whole records, is at or past the number of
// whole records. Always true for an unusable file.
bool EndOfFile(DataFile& f);

// Reads up to max_records whole records starting at record first into buf,
// which holds max_records * record size bytes. Returns how many whole records
// were read; a partial record after them is not counted. Never goes past
// record kMaxRecords - 1. Leaves the position after the last record read.
int32_t ReadRecords(DataFile& f, int32_t first, uint8_t* buf,
                    int32_t max_records);

// Raw record access. ReadRecord positions at record n and reads up to one
// record into rec (record_size bytes); it returns the bytes read, which are
// fewer than a record only for a damaged file's partial last record.
// WriteRecord stores exactly one record at n under the file's lock. Both
// writes here return what they also keep in last_write: ok, or why the
// record was not stored (a record that would be number kMaxRecords or more
// is kFileFull).
size_t ReadRecord(DataFile& f, int16_t n, uint8_t* rec);
Status WriteRecord(DataFile& f, int16_t n, const uint8_t* rec);

// Appends rec right after the last whole record: the count and the write
// are one step under the file's exclusive lock, so an append never lands
// past a gap left by another process's shrink, never on a record another
// process appended, and always overwrites a partial record at the end.
Status AppendRecord(DataFile& f, const uint8_t* rec);

// The same for a short string, encoded as PUTREC encodes it.
template <int N>
Status AppendRecord(DataFile& f, const ShortString<N>& buf) {
  uint8_t rec[256];
  if (f.record_size <= 0 || f.record_size > 255) return Status::Error(EINVAL);
  EncodeRecord(buf.data(), buf.length(), f.record_size, rec);
  return AppendRecord(f, rec);
}

// Appends a rule at the number trans32.dat's whole-record count gives, under
// trans32.dat's lock, the count and the writes in one step: the kind to
// tranh32.dat first, then the text to trans32.dat. A crash between the two
// leaves a kind without its text, which counts as no rule and which the next
// rule overwrites; the text is not written when the kind could not be.
// Returns the failing file's last_write, or ok.
Status AppendRule(FILESOBJECT& files, const RULESOBJECT& rule);

// What a failed write, open or lock of the file by that name is shown as:
// "brain32.dat is full: 32767 lines", "trans32.dat: No space left on
// device", "trans32.dat: interrupted while waiting for its lock". Empty
// for ok.
Str255 FailureText(const char* name, Status status);
inline Str255 FailureText(const DataFile& f, Status status) {
  return FailureText(f.name, status);
}

// GETREC, file form: record n of f into buf. If the record does not exist,
// buf is unchanged; a destination shorter than the record's text receives
// the text cut to its capacity.
template <int N>
void GETREC(DataFile& f, int16_t n, ShortString<N>& buf) {
  uint8_t rec[256];
  if (!f.usable() || f.record_size > 255) return;
  size_t got = ReadRecord(f, n, rec);
  if (got == 0) return;
  uint8_t length = static_cast<uint8_t>(buf.length());
  int room = N < f.record_size - 1 ? N : f.record_size - 1;
  DecodeRecord(rec, got, &length, buf.mutable_data(), room, room);
  buf.SetLength(length);
}

// PUTREC, file form: buf as record n of f; the length byte, the characters
// and blank filler up to the record size. A plain write at n: to add a
// record, AppendRecord.
template <int N>
void PUTREC(DataFile& f, int16_t n, const ShortString<N>& buf) {
  uint8_t rec[256];
  if (f.record_size <= 0 || f.record_size > 255) return;
  EncodeRecord(buf.data(), buf.length(), f.record_size, rec);
  WriteRecord(f, n, rec);
}

// GETREC and PUTREC, rule form: rule n is record n of TRANSFILE (the first 99
// bytes of TEXT: its length byte and positions 1 to 98) together with record
// n of TRANHFILE (KIND). Reading leaves position 99 of TEXT untouched.
// PUTREC writes the two halves at n in AppendRule's order, under the same
// lock; to add a rule, AppendRule.
void GETREC(FILESOBJECT& files, int16_t n, RULESOBJECT& rule);
// The trans32.dat record of a rule: its TEXT's first 99 bytes, the length
// byte of a 99-character text included.
void EncodeRule(const RULESOBJECT& rule, uint8_t* rec);
void PUTREC(FILESOBJECT& files, int16_t n, const RULESOBJECT& rule);

// LASTREC(1): rules in TRANSFILE; LASTREC(2): records in BRAINFILE; any other
// selector 0 without touching a file. Counted anew at every call.
int16_t LASTREC(FILESOBJECT& files, int16_t w);

}  // namespace quorvin

#endif  // QUORVIN_STORE_FILES_H_
