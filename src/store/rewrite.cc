#include "store/rewrite.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "store/journal.h"
#include "store/locks.h"

namespace quorvin {
namespace {

// Why a file that is not open could not be opened, as an errno.
int NotOpen(const DataFile& f) {
  return f.open_status.ok() ? EBADF : f.open_status.code();
}

// A file that is not open says why it could not be opened.
bool Unusable(DataFile& f) {
  if (f.usable()) return false;
  f.last_write = Status::Error(NotOpen(f));
  return true;
}

// Up to the record limit: a file of any size is read in bounded memory.
bool ReadLocked(DataFile& f, std::vector<uint8_t>* bytes,
                uint64_t* size = nullptr) {
  const uint64_t length = f.file->Size();
  if (size != nullptr) *size = length;
  bytes->resize(std::min(length, RecordLimit(f.record_size)));
  size_t got = f.file->ReadAt(0, bytes->data(), bytes->size());
  if (got != bytes->size()) {
    bytes->clear();
    // The read gives no reason; the file changed size or the device failed.
    f.last_write = Status::Error(EIO);
    return false;
  }
  return true;
}

// The new bytes over the old from the first that differs, then the cut,
// then the sync. Returns 0 or the errno that stopped it.
int WriteChange(RawFile& raw, const std::vector<uint8_t>& new_bytes,
                uint64_t from) {
  int why = EIO;
  if (from < new_bytes.size() && !raw.WriteAt(from, new_bytes.data() + from,
                                              new_bytes.size() - from, &why))
    return why;
  // Cut even when the size stays: a file that takes no writes says so here.
  if (!raw.Truncate(new_bytes.size(), &why)) return why;
  if (!raw.Sync(&why)) return why;
  return 0;
}

RewriteOutcome Failed(std::vector<FileFailure> failures) {
  return {RewriteResult::kFailed, std::move(failures), {}, 0};
}

// The rewrite itself, with every lock held and every name checked.
RewriteOutcome RewriteLocked(FileSystem& fs, FILESOBJECT& files,
                             AllFilesLock& lock, const RewriteRequest& request,
                             const FilesEdit& edit) {
  std::vector<FileFailure> failures;
  if (!RecoverLocked(fs, files, &failures)) return Failed(std::move(failures));

  // A file past its record limit holds what would make the journal
  // unbounded and what no reader sees: the repair and the reset cut it,
  // before anything is journaled; every other rewrite leaves it alone.
  std::vector<CutTail> cut;
  for (int i = 0; i < kFileCount; ++i) {
    DataFile& f = FileOf(files, static_cast<DataFileIndex>(i));
    const uint64_t past = PastRecordLimit(f);
    if (past == 0) continue;
    int why = 0;
    if (!request.cut_past_limit) {
      failures.push_back(FileFailure{f.name, kPastRecordLimit});
    } else if (!f.file->Truncate(RecordLimit(f.record_size), &why) ||
               !f.file->Sync(&why)) {
      failures.push_back(FileFailure{f.name, why});
    } else {
      cut.push_back({static_cast<DataFileIndex>(i), past});
    }
  }
  const auto failed = [&cut](std::vector<FileFailure> why) {
    RewriteOutcome out = Failed(std::move(why));
    out.cut = cut;
    return out;
  };
  if (!failures.empty()) return failed(std::move(failures));

  FilesContent old;
  for (int i = 0; i < kFileCount; ++i) {
    DataFile& f = FileOf(files, static_cast<DataFileIndex>(i));
    if (f.usable()) {
      old.present[i] = ReadLocked(f, &old.bytes[i]);
      if (!old.present[i]) failures.push_back(FileFailure{f.name, EIO});
    } else if ((request.needs >> i) & 1) {
      failures.push_back(FileFailure{f.name, NotOpen(f)});
    }
  }
  if (!failures.empty()) return failed(std::move(failures));

  FilesContent now = old;
  if (!edit(now)) return {RewriteResult::kDeclined, {}, cut, 0};

  std::vector<JournalEntry> entries;
  std::vector<uint64_t> froms;
  for (int i = 0; i < kFileCount; ++i) {
    const std::vector<uint8_t>& was = old.bytes[i];
    const std::vector<uint8_t>& will = now.bytes[i];
    if (!old.present[i]) {
      // The edit asks for a missing file by marking it present.
      if (!now.present[i]) continue;
      DataFile& f = FileOf(files, static_cast<DataFileIndex>(i));
      // Only a name that is free is made: whatever holds one this program
      // cannot open (a link, a file it may not read) is someone else's, and
      // is neither journaled as absent nor ever removed.
      if (!request.create_missing || fs.Exists(f.name)) {
        failures.push_back(FileFailure{f.name, NotOpen(f)});
        continue;
      }
      entries.push_back({static_cast<uint8_t>(i), false, 0, 0, {}});
      froms.push_back(0);
      continue;
    }
    if (was == will && !request.write_all) continue;
    auto diff = std::mismatch(was.begin(), was.end(), will.begin(), will.end());
    if (request.write_all) diff.first = was.begin();
    const uint64_t from = static_cast<uint64_t>(diff.first - was.begin());
    // The old bytes move into the journal's entry rather than being copied:
    // nothing else reads them again.
    std::vector<uint8_t> tail = std::move(old.bytes[i]);
    const uint64_t size = tail.size();
    tail.erase(tail.begin(), tail.begin() + static_cast<long>(from));
    entries.push_back(
        {static_cast<uint8_t>(i), true, size, from, std::move(tail)});
    froms.push_back(from);
  }
  old = FilesContent();
  // A file that takes no writes at all is refused before the journal: there
  // would be nothing to undo in it, and nothing must be left to undo. Nor is
  // a file past its record limit journaled: no reader would take the
  // journal for one of ours.
  for (JournalEntry& e : entries) {
    DataFile& f = FileOf(files, static_cast<DataFileIndex>(e.file));
    if (!e.existed) continue;
    FileIdentity id;
    if (f.file->WriteRefusal() != 0) {
      failures.push_back(FileFailure{f.name, f.file->WriteRefusal()});
    } else if (e.size > JournaledSizeLimit(e.file)) {
      failures.push_back(FileFailure{f.name, EFBIG});
    } else if (!f.file->Identity(&id)) {
      failures.push_back(FileFailure{f.name, EIO});
    } else {
      // Recovery puts the bytes back onto this file only.
      e.device = id.device;
      e.inode = id.inode;
    }
  }
  if (!failures.empty()) return failed(std::move(failures));
  if (entries.empty()) return {RewriteResult::kWritten, {}, cut, 0};

  // What a conversation appended and never synced is made durable first:
  // the journal stands on those bytes (an entry may start past them), and a
  // power cut that took them would leave zeros no rollback can tell from
  // records. In the order a turn writes, so that a cut between two syncs
  // keeps a rule's kind without its text, never the text alone.
  int why = 0;
  for (DataFileIndex i : kNoticeOrder) {
    for (const JournalEntry& e : entries) {
      DataFile& f = FileOf(files, static_cast<DataFileIndex>(e.file));
      if (e.file == i && e.existed && !f.file->Sync(&why))
        return failed({FileFailure{f.name, why}});
    }
  }

  if (request.before_change) request.before_change();

  // Step 4: the journal, durable before a byte of a file changes.
  const std::vector<uint8_t> journal_bytes = EncodeJournal(entries);
  std::unique_ptr<RawFile> journal = fs.CreateNew(kJournalName, &why);
  if (journal == nullptr) return failed({FileFailure{kJournalName, why}});
  if (!journal->WriteAt(0, journal_bytes.data(), journal_bytes.size(), &why) ||
      !journal->Sync(&why) || !fs.SyncDirectory(&why)) {
    journal.reset();
    int ignored = 0;
    // Nothing was changed yet, so even a journal that stays is harmless:
    // the next opener finds it incomplete or rolls back what is already so.
    fs.Remove(kJournalName, &ignored);
    return failed({FileFailure{kJournalName, why}});
  }
  journal.reset();

  // Step 5: every file, so that a failure names each file that failed.
  bool created = false;
  bool made[kFileCount] = {};
  for (size_t k = 0; k < entries.size(); ++k) {
    const int i = entries[k].file;
    DataFile& f = FileOf(files, static_cast<DataFileIndex>(i));
    if (!entries[k].existed) {
      f.file = fs.CreateNew(f.name, &why);
      f.position = 0;
      f.name_seen = f.clean_seen = {};
      if (f.file == nullptr) {
        // Something that is no data file holds the name: say that, not
        // that it exists.
        if (why != EEXIST || f.open_status.ok() ||
            f.open_status.code() == ENOENT)
          f.open_status = Status::Error(why);
        failures.push_back(FileFailure{f.name, f.open_status.code()});
        continue;
      }
      f.open_status = Status();
      created = true;
      made[i] = true;
    }
    why = WriteChange(*f.file, now.bytes[i], froms[k]);
    if (why != 0) failures.push_back(FileFailure{f.name, why});
  }
  // The files made are locked in the one order too; until then no one can
  // open them, since only a rewrite holding the directory makes files.
  for (DataFileIndex i : kLockOrder)
    if (made[i]) lock.Add(FileOf(files, i));
  if (failures.empty() && created && !fs.SyncDirectory(&why))
    failures.push_back(FileFailure{fs.DirectoryName(), why});

  if (!failures.empty()) {
    // Undo in place; if even that fails the journal stays, hot, for the
    // next opener.
    std::vector<FileFailure> undo;
    if (RollBack(fs, files, entries, &undo)) {
      int ignored = 0;
      fs.Remove(kJournalName, &ignored);
      fs.SyncDirectory(&ignored);
    }
    return failed(std::move(failures));
  }

  // Step 6: the commit.
  if (!fs.Remove(kJournalName, &why) || !fs.SyncDirectory(&why)) {
    if (fs.Exists(kJournalName)) {
      // Still there: the next opener would roll back, so say so now and
      // make it true.
      std::vector<FileFailure> undo;
      RollBack(fs, files, entries, &undo);
      return failed({FileFailure{kJournalName, why}});
    }
    // Removed, only its sync failed: a power cut now may yet roll it back,
    // and the caller must not say it is done.
    return {RewriteResult::kWritten, {}, cut, why};
  }
  return {RewriteResult::kWritten, {}, cut, 0};
}

// Opens every file of files anew by its name, as the start-up does.
void Reopen(FileSystem& fs, FILESOBJECT& files) {
  for (DataFileIndex i : kOpenOrder) {
    DataFile& f = FileOf(files, i);
    CloseFile(f);
    OpenExisting(fs, f, InfoOf(i).record_size);
  }
}

// The first file whose name no longer leads to what files has open under
// it, or nullptr. A file that is not open must still be missing; one that
// could not be opened for another reason is not asked about.
const char* Replaced(FileSystem& fs, FILESOBJECT& files) {
  for (const DataFileInfo& info : kDataFiles) {
    DataFile& f = files.*info.field;
    if (!f.usable() && f.open_status.code() != ENOENT) continue;
    if (!fs.NameLeadsTo(f.name, f.file.get())) return f.name;
  }
  return nullptr;
}

// How many times a rewrite lets go and starts again when a name it opened
// came to lead elsewhere before its locks were held.
constexpr int kReopenings = 3;

}  // namespace

RewriteOutcome RewriteFiles(FileSystem& fs, FILESOBJECT& files,
                            const RewriteRequest& request,
                            const FilesEdit& edit) {
  // A rewrite that may make files takes the directory for itself, so that
  // no one opens a persona it has only half made; any other shares it with
  // the openers. One that cannot be locked goes on unlocked (the program
  // said so when it started).
  DirectoryLock dir(
      fs, request.create_missing ? LockMode::kExclusive : LockMode::kShared);
  if (dir.error() == kInterrupted) return {RewriteResult::kStopped, {}, {}, 0};
  for (int attempt = 0;; ++attempt) {
    RewriteOutcome out;
    const char* replaced = nullptr;
    {
      AllFilesLock lock(files);
      if (lock.error() == kInterrupted)
        return {RewriteResult::kStopped, {}, {}, 0};
      if (!lock.held())
        return Failed({FileFailure{lock.refused(), lock.error()}});
      replaced = Replaced(fs, files);
      if (replaced == nullptr)
        out = RewriteLocked(fs, files, lock, request, edit);
    }
    if (replaced == nullptr) {
      // Said done only for bytes that are under the names now.
      if (out.result == RewriteResult::kWritten) {
        if (const char* moved = Replaced(fs, files); moved != nullptr)
          return Failed({FileFailure{moved, kReplacedAfter}});
      }
      return out;
    }
    if (attempt == kReopenings)
      return Failed({FileFailure{replaced, kReplaced}});
    Reopen(fs, files);
  }
}

uint64_t PastRecordLimit(DataFile& f) {
  if (!f.usable()) return 0;
  const uint64_t size = f.file->Size();
  const uint64_t limit = RecordLimit(f.record_size);
  return size > limit ? size - limit : 0;
}

std::string PastLimitText(const char* name, uint64_t past) {
  return std::string(name) + ": " + std::to_string(past) + " bytes past its " +
         std::to_string(kMaxRecords) +
         " records, which the program never reads";
}

std::string CutLine(const CutTail& cut) {
  return std::string(InfoOf(cut.file).name) + ": cut " +
         std::to_string(cut.bytes) + " bytes past its " +
         std::to_string(kMaxRecords) + " records; they are not kept";
}

// A pass: a journal found is rolled back first, as for every pass.
bool ReadWhole(DataFile& f, std::vector<uint8_t>* bytes, uint64_t* size) {
  bytes->clear();
  if (size != nullptr) *size = 0;
  if (Unusable(f)) return false;
  PassLock lock(f, LockMode::kShared, /*may_recover=*/true);
  if (!lock.held()) {
    if (!Unusable(f)) f.last_write = lock.refusal();
    return false;
  }
  return ReadLocked(f, bytes, size);
}

bool ReadRuleFiles(FILESOBJECT& files, std::vector<uint8_t>* texts,
                   std::vector<uint8_t>* kinds, uint64_t* texts_size,
                   uint64_t* kinds_size) {
  texts->clear();
  kinds->clear();
  if (Unusable(files.TRANSFILE) || Unusable(files.TRANHFILE)) return false;
  PassLock lock(files.TRANSFILE, LockMode::kShared, /*may_recover=*/true);
  if (!lock.held()) {
    if (!Unusable(files.TRANSFILE)) files.TRANSFILE.last_write = lock.refusal();
    return false;
  }
  FollowGuarded(files, kTransFile, lock);
  if (Unusable(files.TRANHFILE)) return false;
  return ReadLocked(files.TRANSFILE, texts, texts_size) &&
         ReadLocked(files.TRANHFILE, kinds, kinds_size);
}

namespace {

// The one-file forms keep their callers' way of learning why: the failing
// file's last_write; a failure of the journal itself is said on f.
RewriteResult Report(FILESOBJECT& files, DataFile& f,
                     const RewriteOutcome& out) {
  if (out.result != RewriteResult::kFailed) return out.result;
  for (const FileFailure& failure : out.failures) {
    DataFile* named = &f;
    if (const DataFileInfo* info = InfoByName(failure.name))
      named = &(files.*info->field);
    named->last_write = Status::Error(failure.error);
  }
  return out.result;
}

DataFileIndex Place(FILESOBJECT& files, const DataFile& f) {
  for (int i = 0; i < kFileCount; ++i)
    if (&FileOf(files, static_cast<DataFileIndex>(i)) == &f)
      return static_cast<DataFileIndex>(i);
  return kBrainFile;
}

}  // namespace

RewriteResult RewriteWhole(FILESOBJECT& files, DataFile& f,
                           const ByteEdit& edit) {
  if (Unusable(f) || f.fs == nullptr) return RewriteResult::kFailed;
  const DataFileIndex i = Place(files, f);
  RewriteRequest request;
  request.needs = FileBit(i);
  return Report(files, f,
                RewriteFiles(*f.fs, files, request, [&](FilesContent& c) {
                  return edit(c.bytes[i]);
                }));
}

RewriteResult RewriteRuleFiles(FILESOBJECT& files, const RuleEdit& edit) {
  DataFile& trans = files.TRANSFILE;
  if (Unusable(trans) || Unusable(files.TRANHFILE) || trans.fs == nullptr)
    return RewriteResult::kFailed;
  RewriteRequest request;
  request.needs = kRuleFiles;
  return Report(files, trans,
                RewriteFiles(*trans.fs, files, request, [&](FilesContent& c) {
                  return edit(c.bytes[kTransFile], c.bytes[kTranhFile]);
                }));
}

namespace {

// The bytes cut to the last whole record, where an append lands.
size_t ToWholeRecords(std::vector<uint8_t>& bytes, int record_size) {
  bytes.resize(bytes.size() - bytes.size() % record_size);
  return bytes.size() / record_size;
}

void PushRecord(std::vector<uint8_t>& bytes, int record_size,
                const Str255& text) {
  const size_t at = bytes.size();
  bytes.resize(at + record_size);
  EncodeRecord(text.data(), text.length(), record_size, bytes.data() + at);
}

BulkResult Bulk(RewriteResult r, BulkResult declined) {
  return r == RewriteResult::kWritten  ? BulkResult::kWritten
         : r == RewriteResult::kFailed ? BulkResult::kFailed
                                       : declined;
}

}  // namespace

BulkResult AppendRecordsTo(std::vector<uint8_t>& bytes, int record_size,
                           const std::vector<Str255>& texts, size_t* had) {
  *had = ToWholeRecords(bytes, record_size);
  if (*had + texts.size() > kMaxRecords) return BulkResult::kFull;
  for (const Str255& t : texts) PushRecord(bytes, record_size, t);
  return BulkResult::kWritten;
}

BulkResult AppendRecords(FILESOBJECT& files, DataFile& f,
                         const std::vector<Str255>& texts, size_t* had) {
  *had = 0;
  BulkResult why = BulkResult::kWritten;
  const RewriteResult r =
      RewriteWhole(files, f, [&](std::vector<uint8_t>& bytes) {
        why = AppendRecordsTo(bytes, f.record_size, texts, had);
        return why == BulkResult::kWritten;
      });
  return Bulk(r, why);
}

BulkResult AppendRulesTo(std::vector<uint8_t>& texts,
                         std::vector<uint8_t>& kinds,
                         const std::vector<RULESOBJECT>& rules, size_t* had) {
  *had = ToWholeRecords(texts, kTransRecordSize);
  if (*had > kinds.size()) return BulkResult::kOutOfStep;
  kinds.resize(*had);
  if (*had + rules.size() > kMaxRecords) return BulkResult::kFull;
  for (const RULESOBJECT& rule : rules) {
    const size_t at = texts.size();
    texts.resize(at + kTransRecordSize);
    EncodeRule(rule, texts.data() + at);
    kinds.push_back(rule.KIND);
  }
  return BulkResult::kWritten;
}

BulkResult AppendRules(FILESOBJECT& files,
                       const std::vector<RULESOBJECT>& rules, size_t* had) {
  *had = 0;
  BulkResult why = BulkResult::kWritten;
  RewriteResult r = RewriteRuleFiles(
      files, [&](std::vector<uint8_t>& texts, std::vector<uint8_t>& kinds) {
        why = AppendRulesTo(texts, kinds, rules, had);
        return why == BulkResult::kWritten;
      });
  return Bulk(r, why);
}

BulkResult PutRecordsIn(std::vector<uint8_t>& bytes, int record_size,
                        const std::vector<std::pair<int32_t, Str255>>& records,
                        int32_t* past) {
  const size_t size = static_cast<size_t>(record_size);
  for (const auto& [n, text] : records) {
    const size_t at = static_cast<size_t>(n) * size;
    if (at > bytes.size() - bytes.size() % size) {
      *past = n;
      return BulkResult::kPastEnd;
    }
    if (bytes.size() < at + size) bytes.resize(at + size);
    EncodeRecord(text.data(), text.length(), record_size, bytes.data() + at);
  }
  return BulkResult::kWritten;
}

BulkResult PutRecords(FILESOBJECT& files, DataFile& f,
                      const std::vector<std::pair<int32_t, Str255>>& records,
                      int32_t* past) {
  BulkResult why = BulkResult::kWritten;
  const RewriteResult r =
      RewriteWhole(files, f, [&](std::vector<uint8_t>& bytes) {
        why = PutRecordsIn(bytes, f.record_size, records, past);
        return why == BulkResult::kWritten;
      });
  return Bulk(r, why);
}

}  // namespace quorvin
