#include "store/journal.h"

#include <cerrno>
#include <cstring>

namespace quorvin {
namespace {

constexpr uint8_t kMagic[8] = {'Q', 'V', 'J', 'O', 'U', 'R', 'N', '1'};
// Per entry: file, existed, then size, from and length as 8 bytes each.
constexpr size_t kEntryHead = 2 + 3 * 8;

void Put64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint64_t Get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// FNV-1a: a torn or cut journal, which is all it has to tell apart from a
// whole one, changes it with certainty for all practical purposes.
uint64_t Checksum(const uint8_t* p, size_t n) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 0x100000001b3ull;
  }
  return h;
}

}  // namespace

std::string FailureLine(const FileFailure& f) {
  return std::string(FailureText(f.name, Status::Error(f.error)).view());
}

std::vector<uint8_t> EncodeJournal(const std::vector<JournalEntry>& entries) {
  std::vector<uint8_t> out(kMagic, kMagic + sizeof kMagic);
  Put64(out, entries.size());
  for (const JournalEntry& e : entries) {
    out.push_back(e.file);
    out.push_back(e.existed ? 1 : 0);
    Put64(out, e.size);
    Put64(out, e.from);
    Put64(out, e.bytes.size());
    out.insert(out.end(), e.bytes.begin(), e.bytes.end());
  }
  Put64(out, Checksum(out.data(), out.size()));
  return out;
}

bool DecodeJournal(const std::vector<uint8_t>& bytes,
                   std::vector<JournalEntry>* entries) {
  entries->clear();
  const size_t n = bytes.size();
  if (n < sizeof kMagic + 16 ||
      std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0 ||
      Get64(bytes.data() + n - 8) != Checksum(bytes.data(), n - 8))
    return false;
  const uint8_t* p = bytes.data() + sizeof kMagic;
  const uint8_t* end = bytes.data() + n - 8;
  uint64_t count = Get64(p);
  p += 8;
  std::vector<JournalEntry> got;
  for (uint64_t i = 0; i < count; ++i) {
    if (static_cast<size_t>(end - p) < kEntryHead) return false;
    JournalEntry e;
    e.file = p[0];
    const uint8_t existed = p[1];
    e.existed = existed != 0;
    e.size = Get64(p + 2);
    e.from = Get64(p + 10);
    const uint64_t length = Get64(p + 18);
    p += kEntryHead;
    // from is compared first: from + length may wrap past zero.
    if (e.file > 3 || existed > 1 || length > uint64_t(end - p) ||
        (e.existed && (e.from > e.size || e.from + length != e.size)) ||
        (!e.existed && (e.size != 0 || e.from != 0 || length != 0)))
      return false;
    e.bytes.assign(p, p + length);
    p += length;
    got.push_back(std::move(e));
  }
  if (p != end) return false;
  *entries = std::move(got);
  return true;
}

bool RollBack(FileSystem& fs, FILESOBJECT& files,
              const std::vector<JournalEntry>& entries,
              std::vector<FileFailure>* failures) {
  bool ok = true;
  bool removed = false;
  for (const JournalEntry& e : entries) {
    DataFile& f = FileOf(files, static_cast<DataFileIndex>(e.file));
    int why = 0;
    if (!e.existed) {
      // Only a file the rewrite made, open here as a regular file, goes:
      // whatever else holds the name (another user's link) was never its.
      if (!f.usable()) continue;
      CloseFile(f);
      if (!fs.Remove(f.name, &why) && why != ENOENT) {
        failures->push_back({f.name, why});
        ok = false;
      }
      removed = true;
      continue;
    }
    if (!f.usable()) {
      failures->push_back(
          {f.name, f.open_status.ok() ? EBADF : f.open_status.code()});
      ok = false;
      continue;
    }
    RawFile& raw = *f.file;
    if ((!e.bytes.empty() &&
         !raw.WriteAt(e.from, e.bytes.data(), e.bytes.size(), &why)) ||
        !raw.Truncate(e.size, &why) || !raw.Sync(&why)) {
      failures->push_back({f.name, why});
      ok = false;
    }
  }
  int why = 0;
  if (removed && !fs.SyncDirectory(&why)) {
    failures->push_back({".", why});
    ok = false;
  }
  return ok;
}

bool RecoverLocked(FileSystem& fs, FILESOBJECT& files,
                   std::vector<FileFailure>* failures) {
  if (!fs.Exists(kJournalName)) return true;
  int why = 0;
  std::unique_ptr<RawFile> journal = fs.OpenExisting(kJournalName, &why);
  if (journal == nullptr) {
    // A name that vanished meanwhile was removed by a recovery that beat us.
    if (why == ENOENT) return true;
    failures->push_back({kJournalName, why});
    return false;
  }
  const uint64_t size = journal->Size();
  std::vector<JournalEntry> entries;
  if (size <= kMaxJournalBytes) {
    std::vector<uint8_t> bytes(size);
    if (journal->ReadAt(0, bytes.data(), bytes.size()) == size)
      DecodeJournal(bytes, &entries);
  }
  // An incomplete journal: its writer died before it changed a byte.
  if (!entries.empty() && !RollBack(fs, files, entries, failures)) return false;
  journal.reset();
  if ((!fs.Remove(kJournalName, &why) && why != ENOENT) ||
      !fs.SyncDirectory(&why)) {
    failures->push_back({kJournalName, why});
    return false;
  }
  return true;
}

bool RecoverJournal(FileSystem& fs, std::vector<FileFailure>* failures) {
  if (!fs.Exists(kJournalName)) return true;
  // The directory's lock first, so that a first run or a reset still
  // making its files is waited for, never taken for dead.
  DirectoryLock dir(fs, LockMode::kShared);
  if (dir.error() == kInterrupted) {
    failures->push_back({fs.DirectoryName(), kInterrupted});
    return false;
  }
  FILESOBJECT own;
  OpenDataFiles(fs, own);
  AllFilesLock lock(own);
  if (!lock.held()) {
    failures->push_back({lock.refused(), lock.error()});
    return false;
  }
  return RecoverLocked(fs, own, failures);
}

}  // namespace quorvin
