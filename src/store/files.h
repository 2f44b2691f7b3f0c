// The four data files and the record routines through which everything else
// reaches them.
//
// A DataFile is a file bound to its name and viewed as fixed-size records.
// Record numbers are 16-bit: record n starts at byte n * record size, and a
// file is never taken past kMaxRecords records.
//
// Failure semantics, the same for every routine: a file that could not be
// opened is unusable for the run; reads from it leave their destination
// unchanged, writes to it store nothing, counts on it are 0 and its
// end-of-file test is true. No routine stops or returns an error to its
// caller's caller, but each file remembers why it could not be opened and
// why its last write failed, so that the program can say so.
#ifndef QUORVIN_STORE_FILES_H_
#define QUORVIN_STORE_FILES_H_

#include <cstdint>
#include <memory>

#include "base/short_string.h"
#include "store/record_file.h"
#include "store/rules.h"

namespace quorvin {

// Counts and record numbers are 16-bit signed: records 0 to 32766.
constexpr int32_t kMaxRecords = 32767;

constexpr int16_t kBrainRecordSize = 255;
constexpr int16_t kTransRecordSize = 99;
constexpr int16_t kTranhRecordSize = 1;
constexpr int16_t kTalkRecordSize = 255;

struct DataFile {
  const char* name = "";
  int16_t record_size = 0;
  std::unique_ptr<RawFile> file;  // null while the file is unusable
  int32_t position = 0;  // in whole records; only the EOF test reads it
  // The count LASTREC last gave on this file: a PUTREC at that number is an
  // append, and goes right after the last whole record as counted at the
  // moment of writing, whatever other processes appended or cut since.
  int32_t counted = -1;
  // Why the file is unusable (an errno, or kNotRegularFile); 0 while open.
  int open_error = 0;
  // Why the last write failed: an errno, kNotRegularFile or kFileFull; 0
  // when it succeeded. Kept when the file is closed.
  int write_error = 0;
  // Writes tried on this file so far, failed ones included; a caller that
  // notes it before a step can tell whether the step wrote at all.
  uint32_t writes_tried = 0;

  bool usable() const { return file != nullptr; }
};

struct FILESOBJECT {
  DataFile BRAINFILE;
  DataFile TRANSFILE;
  DataFile TRANHFILE;
  DataFile TALKFILE;
};

void BindFile(DataFile& f, const char* name);

// The start-up of the store: binds the four names, in fs's directory
// (talk32.dat, brain32.dat, trans32.dat, tranh32.dat, in that order) and
// opens them as existing files with their record sizes. A file that cannot
// be opened stays unusable.
void OpenDataFiles(FileSystem& fs, FILESOBJECT& files);
// Closes them: brain32.dat, trans32.dat, talk32.dat, tranh32.dat.
void CloseDataFiles(FILESOBJECT& files);
// Opens the bound file as an existing file; never creates it.
void OpenExisting(FileSystem& fs, DataFile& f, int16_t record_size);
// Closes the file if open, then creates or truncates it and keeps it open.
// On failure the file stays unusable and the name on disk as it was.
void Recreate(FileSystem& fs, DataFile& f, int16_t record_size);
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

// A file's exclusive lock for a scope: the one every append and every
// rewrite takes. A running conversation's passes hold the shared one, so they
// see a file before or after a write, never half of it. An unusable file has
// no lock to take.
class ExclusiveLock : public ScopedFileLock {
 public:
  explicit ExclusiveLock(DataFile& f)
      : ScopedFileLock(f.file.get(), ScopedFileLock::kExclusive) {}
};

// Raw record access. ReadRecord positions at record n and reads up to one
// record into rec (record_size bytes); it returns the bytes read, which are
// fewer than a record only for a damaged file's partial last record.
// WriteRecord stores exactly one record at n under the file's lock; false
// when it was not stored, with write_error saying why (a record that would
// be number kMaxRecords or more is kFileFull).
size_t ReadRecord(DataFile& f, int16_t n, uint8_t* rec);
bool WriteRecord(DataFile& f, int16_t n, const uint8_t* rec);

// Appends rec right after the last whole record: the count and the write
// are one step under the file's exclusive lock, so an append never lands
// past a gap left by another process's shrink, never on a record another
// process appended, and always overwrites a partial record at the end.
// Returns the record number written, or -1 with write_error saying why.
int32_t AppendRecord(DataFile& f, const uint8_t* rec);

// Appends a rule at the number trans32.dat's whole-record count gives, under
// trans32.dat's lock: the kind to tranh32.dat first, then the text to
// trans32.dat. A crash between the two leaves a kind without its text, which
// counts as no rule and which the next rule overwrites; the text is not
// written when the kind could not be. Returns the rule number, or -1 with
// the failing file's write_error saying why.
int32_t AppendRule(FILESOBJECT& files, const RULESOBJECT& rule);

// What a failed write or open of f is shown as: "brain32.dat is full: 32767
// lines", "trans32.dat: No space left on device". Empty for error 0.
Str255 FailureText(const DataFile& f, int error);

// Byte layouts of a short-string record: length byte, characters, then
// filler (blanks). DecodeRecord places the bytes read at the start of the
// destination, as a file read does: a partial record changes only what it
// covers. A stored length larger than the record or the destination can
// hold is clamped to what they can.
void EncodeRecord(const uint8_t* chars, int length, int record_size,
                  uint8_t* rec);
// copy_chars is how many character positions the destination takes from
// the record, max_length the largest length it can be given.
void DecodeRecord(const uint8_t* rec, size_t got, uint8_t* dest_length,
                  uint8_t* dest_chars, int copy_chars, int max_length);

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
// and blank filler up to the record size. An n equal to the count LASTREC
// gave on f is an append (AppendRecord).
template <int N>
void PUTREC(DataFile& f, int16_t n, const ShortString<N>& buf) {
  uint8_t rec[256];
  if (f.record_size <= 0 || f.record_size > 255) return;
  EncodeRecord(buf.data(), buf.length(), f.record_size, rec);
  if (n == f.counted) {
    AppendRecord(f, rec);
  } else {
    WriteRecord(f, n, rec);
  }
}

// GETREC and PUTREC, rule form: rule n is record n of TRANSFILE (the first 99
// bytes of TEXT: its length byte and positions 1 to 98) together with record
// n of TRANHFILE (KIND). Reading leaves position 99 of TEXT untouched. A
// PUTREC at the count LASTREC(1) gave is an append (AppendRule); any other
// n writes the two halves there in the same order, under the same lock.
void GETREC(FILESOBJECT& files, int16_t n, RULESOBJECT& rule);
void PUTREC(FILESOBJECT& files, int16_t n, const RULESOBJECT& rule);

// LASTREC(1): rules in TRANSFILE; LASTREC(2): records in BRAINFILE; any other
// selector 0 without touching a file. Counted anew at every call.
int16_t LASTREC(FILESOBJECT& files, int16_t w);

}  // namespace quorvin

#endif  // QUORVIN_STORE_FILES_H_
