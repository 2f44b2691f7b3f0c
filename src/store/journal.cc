#include "store/journal.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "store/posix_file.h"

namespace quorvin {
namespace {

constexpr uint8_t kMagic[8] = {'Q', 'V', 'J', 'O', 'U', 'R', 'N', '2'};
constexpr uint8_t kEarlierMagic[8] = {'Q', 'V', 'J', 'O', 'U', 'R', 'N', '1'};
static_assert(sizeof kMagic + 8 == kJournalHeadBytes);
constexpr int kMaxEntries = static_cast<int>(std::size(kDataFiles));

void Put64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint64_t Get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// FNV-1a: a torn or cut journal, which is all it has to tell apart from a
// whole one, changes it with certainty for all practical purposes; a change
// of any one byte changes it always (each step is a bijection).
uint64_t Checksum(const uint8_t* p, size_t n) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 0x100000001b3ull;
  }
  return h;
}

}  // namespace

uint64_t JournaledSizeLimit(uint8_t file) {
  if (file >= kMaxEntries) return 0;
  return uint64_t{kMaxRecords} *
         static_cast<uint64_t>(kDataFiles[file].record_size);
}

std::string FailureLine(const FileFailure& f) {
  const std::string name = f.name;
  switch (f.error) {
    case kNotOurs:
      return name + ": not yours (uid " + std::to_string(f.owner) + ")";
    case kNotAJournal:
      return name + ": not a journal this program wrote";
    case kReplacedSinceCut:
      return name +
             ": replaced since a rewrite was cut short; its old bytes were "
             "not put back";
    default:
      return std::string(FailureText(f.name, Status::Error(f.error)).view());
  }
}

bool NotObeyed(const FileFailure& f) {
  return std::strcmp(f.name, kJournalName) == 0 &&
         (f.error == kNotOurs || f.error == kNotAJournal ||
          f.error == kNotRegularFile || f.error == EISDIR);
}

std::string NotObeyedLine(const FileFailure& f) {
  const std::string tail = ": not rolled back; nothing read or written";
  if (f.error != kNotOurs) return FailureLine(f) + tail;
  return std::string(f.name) + " is owned by " + UserName(f.owner) + " (uid " +
         std::to_string(f.owner) + "), not you or the files' owner" + tail;
}

std::vector<uint8_t> EncodeJournal(const std::vector<JournalEntry>& entries) {
  // Sized once: the bytes can be a whole file, and growing by doubling
  // would hold up to twice them at the peak of a rewrite.
  size_t total = kJournalHeadBytes + kJournalChecksumBytes;
  for (const JournalEntry& e : entries)
    total += kJournalEntryHeadBytes + e.bytes.size();
  std::vector<uint8_t> out(kMagic, kMagic + sizeof kMagic);
  out.reserve(total);
  Put64(out, entries.size());
  for (const JournalEntry& e : entries) {
    out.push_back(e.file);
    out.push_back(e.existed ? 1 : 0);
    Put64(out, e.device);
    Put64(out, e.inode);
    Put64(out, e.size);
    Put64(out, e.from);
    Put64(out, e.bytes.size());
    out.insert(out.end(), e.bytes.begin(), e.bytes.end());
  }
  Put64(out, Checksum(out.data(), out.size()));
  return out;
}

JournalBytes DecodeJournalBytes(const std::vector<uint8_t>& bytes,
                                std::vector<JournalEntry>* entries) {
  entries->clear();
  const size_t n = bytes.size();
  const bool checksum_holds =
      n >= sizeof kMagic + 8 &&
      Get64(bytes.data() + n - 8) == Checksum(bytes.data(), n - 8);
  // A whole journal of the earlier layout may be the only copy of a
  // rewrite's old bytes: taking it for a torn one would remove it and keep
  // the half-done rewrite, so it is refused and left for its owner.
  if (checksum_holds &&
      std::memcmp(bytes.data(), kEarlierMagic, sizeof kEarlierMagic) == 0)
    return JournalBytes::kImpossible;
  if (n < kJournalHeadBytes + kJournalChecksumBytes || !checksum_holds ||
      std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
    return JournalBytes::kIncomplete;
  if (n > kMaxJournalBytes) return JournalBytes::kImpossible;
  const uint8_t* p = bytes.data() + sizeof kMagic;
  const uint8_t* end = bytes.data() + n - 8;
  const uint64_t count = Get64(p);
  p += 8;
  if (count == 0 || count > kMaxEntries) return JournalBytes::kImpossible;
  std::vector<JournalEntry> got;
  bool seen[kMaxEntries] = {};
  for (uint64_t i = 0; i < count; ++i) {
    if (static_cast<size_t>(end - p) < kJournalEntryHeadBytes)
      return JournalBytes::kImpossible;
    JournalEntry e;
    e.file = p[0];
    const uint8_t existed = p[1];
    e.existed = existed != 0;
    e.device = Get64(p + 2);
    e.inode = Get64(p + 10);
    e.size = Get64(p + 18);
    e.from = Get64(p + 26);
    const uint64_t length = Get64(p + 34);
    p += kJournalEntryHeadBytes;
    if (e.file >= kMaxEntries || seen[e.file] || existed > 1 ||
        length > uint64_t(end - p) || e.size > JournaledSizeLimit(e.file) ||
        e.from > e.size || e.from + length != e.size ||
        (!e.existed && (e.size != 0 || e.device != 0 || e.inode != 0)))
      return JournalBytes::kImpossible;
    seen[e.file] = true;
    e.bytes.assign(p, p + length);
    p += length;
    got.push_back(std::move(e));
  }
  if (p != end) return JournalBytes::kImpossible;
  *entries = std::move(got);
  return JournalBytes::kWhole;
}

bool DecodeJournal(const std::vector<uint8_t>& bytes,
                   std::vector<JournalEntry>* entries) {
  return DecodeJournalBytes(bytes, entries) == JournalBytes::kWhole;
}

bool MayObey(const FileIdentity& journal, uint32_t me, const FileIdentity* dir,
             const std::vector<FileIdentity>& changed) {
  // A journal is made anew and never linked: one with a second name may be
  // another's link to a file of the user's.
  if (!S_ISREG(journal.mode) || journal.links > 1) return false;
  if (journal.owner == me || journal.owner == 0) return true;
  // Someone else's: only where it could change nothing that is not theirs,
  // or their group's in a directory only the group can write.
  if (changed.empty()) return false;
  bool owners = true, group = dir != nullptr && (dir->mode & S_IWOTH) == 0;
  for (const FileIdentity& f : changed) {
    owners = owners && f.owner == journal.owner;
    group = group && f.group == journal.group && (f.mode & S_IWGRP) != 0;
  }
  return owners || group;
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
    // A file shorter than the first byte the rewrite changed lost, to a
    // power cut, appends that were never synced: the bytes between are
    // gone, and putting the rest back would leave zeros there. It is left
    // as it survived, all of it bytes of the old state.
    const bool put_back = e.from <= raw.Size();
    if ((put_back && !e.bytes.empty() &&
         !raw.WriteAt(e.from, e.bytes.data(), e.bytes.size(), &why)) ||
        (put_back && !raw.Truncate(e.size, &why)) || !raw.Sync(&why)) {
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

namespace {

// Whether the entry's file is the one under its name now: the same inode
// on the device recorded, or on the journal's own device (a file system
// numbered anew after a reboot moves the journal with it).
bool SameFile(const JournalEntry& e, const FileIdentity& now,
              uint64_t journal_device) {
  return now.inode == e.inode &&
         (now.device == e.device || now.device == journal_device);
}

// Sorts out the entries whose name leads elsewhere now (or nowhere), and
// gathers the identities of the files the rest would change: those the
// journal's owner must stand for.
void SortEntries(FileSystem& fs, FILESOBJECT& files, uint64_t journal_device,
                 std::vector<JournalEntry>& entries,
                 std::vector<FileIdentity>* changed,
                 std::vector<FileFailure>* dropped) {
  std::vector<JournalEntry> kept;
  for (JournalEntry& e : entries) {
    DataFile& f = FileOf(files, static_cast<DataFileIndex>(e.file));
    FileIdentity id;
    bool gone = false, known = false;
    if (f.usable()) {
      known = f.file->Identity(&id);
    } else {
      // Not open here: what holds the name tells whether it is still the
      // file (made unreadable, say, which fails the rollback) or another.
      int why = 0;
      known = fs.NameIdentity(f.name, &id, &why);
      gone = !known && (why == ENOENT ||
                        (why == EOPNOTSUPP && f.open_status.code() == ENOENT));
    }
    if (!e.existed) {
      // A file it made is removed: only one open here as a regular file.
      if (f.usable() && known) changed->push_back(id);
    } else if (gone || (known && !SameFile(e, id, journal_device))) {
      dropped->push_back({f.name, kReplacedSinceCut});
      continue;
    } else if (known) {
      changed->push_back(id);
    }
    kept.push_back(std::move(e));
  }
  entries = std::move(kept);
}

// The identities of every data file there: what a journal that cannot be
// read could change.
std::vector<FileIdentity> AllPresent(FILESOBJECT& files) {
  std::vector<FileIdentity> out;
  for (int i = 0; i < kMaxEntries; ++i) {
    DataFile& f = FileOf(files, static_cast<DataFileIndex>(i));
    FileIdentity id;
    if (f.usable() && f.file->Identity(&id)) out.push_back(id);
  }
  return out;
}

bool Refuse(std::vector<FileFailure>* failures, int why, uint32_t owner = 0) {
  failures->push_back({kJournalName, why, owner});
  return false;
}

}  // namespace

bool RecoverLocked(FileSystem& fs, FILESOBJECT& files,
                   std::vector<FileFailure>* failures,
                   std::vector<FileFailure>* dropped) {
  if (!fs.Exists(kJournalName)) return true;
  std::vector<FileFailure> no_notes;
  if (dropped == nullptr) dropped = &no_notes;
  const uint32_t me = fs.User();
  FileIdentity dir;
  const bool dir_known = fs.NameIdentity(".", &dir);
  int why = 0;
  std::unique_ptr<RawFile> journal = fs.OpenExisting(kJournalName, &why);
  if (journal == nullptr) {
    // A name that vanished meanwhile was removed by a recovery that beat us.
    if (why == ENOENT) return true;
    // Never opened, never removed: a link, a FIFO, a directory, a file
    // that may not be read. Whose it is says which reason is the one.
    FileIdentity named;
    int lwhy = 0;
    if (!fs.NameIdentity(kJournalName, &named, &lwhy)) {
      if (lwhy == ENOENT) return true;
    } else if (named.owner != me && named.owner != 0) {
      return Refuse(failures, kNotOurs, named.owner);
    }
    return Refuse(failures, why);
  }
  FileIdentity jid;
  if (!journal->Identity(&jid)) return Refuse(failures, EIO);
  // A regular file whose identity cannot tell (a file system that keeps no
  // modes) is taken as a regular file.
  if ((jid.mode & S_IFMT) == 0) jid.mode |= S_IFREG;
  std::vector<JournalEntry> entries;
  JournalBytes shape = JournalBytes::kImpossible;
  if (jid.size <= kMaxJournalBytes) {
    std::vector<uint8_t> bytes(jid.size);
    if (journal->ReadAt(0, bytes.data(), bytes.size()) != jid.size)
      return Refuse(failures, EIO);
    shape = DecodeJournalBytes(bytes, &entries);
  }
  std::vector<FileIdentity> changed;
  std::vector<FileFailure> replaced;
  if (shape == JournalBytes::kWhole) {
    SortEntries(fs, files, jid.device, entries, &changed, &replaced);
  } else {
    changed = AllPresent(files);
  }
  // One of the user's own that is not obeyed has a second name.
  if (!MayObey(jid, me, dir_known ? &dir : nullptr, changed))
    return Refuse(failures,
                  jid.owner == me || jid.owner == 0 ? kNotAJournal : kNotOurs,
                  jid.owner);
  // Its checksum holds, yet no rewrite writes it: made by hand, and left
  // for whoever made it.
  if (shape == JournalBytes::kImpossible) return Refuse(failures, kNotAJournal);
  dropped->insert(dropped->end(), replaced.begin(), replaced.end());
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

bool RecoverJournal(FileSystem& fs, std::vector<FileFailure>* failures,
                    std::vector<FileFailure>* dropped) {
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
  return RecoverLocked(fs, own, failures, dropped);
}

}  // namespace quorvin
