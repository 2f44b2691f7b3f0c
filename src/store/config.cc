/*
 * Turns a reset into a single RewriteFiles request whose callback supplies the new bytes of all
 * four files, then translates the outcome into each file's last_write. CONFIG is the unconditional
 * form and drops the returned outcome. FirstRun only looks at names, so ResetFiles with first_run
 * set tests presence again inside the rewrite.
 */
#include "store/config.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "store/rewrite.h"

namespace quorvin {

void FreshContent(FilesContent* content) {
  const std::string_view replies[] = {GREETING, SAD, VERYSAD, HAPPY, VERYHAPPY};
  for (int i = 0; i < 4; ++i) {
    content->bytes[i].clear();
    content->present[i] = true;
  }
  std::vector<uint8_t>& talk = content->bytes[kTalkFile];
  // Five replies of 255 bytes make 1275 bytes; reply k starts at k * 255, so the last one starts
  // at 1020.
  talk.resize(std::size(replies) * kTalkRecordSize);
  for (size_t k = 0; k < std::size(replies); ++k) {
    const Str255 reply(replies[k]);
    EncodeRecord(reply.data(), reply.length(), kTalkRecordSize,
                 talk.data() + k * kTalkRecordSize);
  }
}

void CONFIG(FileSystem& fs, FILESOBJECT& files, uint64_t (*cut)[kFileCount]) {
  ResetFiles(fs, files, false, cut);
}

RewriteOutcome ResetFiles(FileSystem& fs, FILESOBJECT& files, bool first_run,
                          uint64_t (*cut)[kFileCount]) {
  RewriteRequest request;
  request.needs = 0;
  request.create_missing = true;
  request.write_all = true;
  request.cut_past_limit = true;
  const RewriteOutcome out =
      RewriteFiles(fs, files, request, [first_run](FilesContent& c) {
        // Returning false here declines the rewrite before any content is replaced.
        if (first_run)
          for (bool there : c.present)
            if (there) return false;
        FreshContent(&c);
        return true;
      });
  if (cut != nullptr) {
    for (uint64_t& bytes : *cut) bytes = 0;
    for (const CutTail& tail : out.cut) (*cut)[tail.file] = tail.bytes;
  }
  // Every last_write gets a value first, because the loop below dereferences it and fills in only
  // those still ok.
  for (const DataFileInfo& info : kDataFiles)
    (files.*info.field).last_write = Status();
  for (const FileFailure& failure : out.failures) {
    const DataFileInfo* info = InfoByName(failure.name);
    if (info != nullptr) {
      (files.*info->field).last_write = Status::Error(failure.error);
      continue;
    }
    // Without its journal (a directory it cannot write) no file can be made;
    // beside one not obeyed (someone else's) none is touched.
    const int why = NotObeyed(failure) ? kJournalHeld : failure.error;
    // A failure whose name is not in the table applies to every file, but a file's own reason, if
    // already noted, is kept.
    for (const DataFileInfo& each : kDataFiles) {
      std::optional<Status>& last = (files.*each.field).last_write;
      if (last->ok()) last = Status::Error(why);
    }
  }
  if (out.result == RewriteResult::kStopped)
    for (const DataFileInfo& info : kDataFiles)
      (files.*info.field).last_write = Status::Error(kInterrupted);
  // Declined means no write was tried, so the ok set above must not remain.
  if (out.result == RewriteResult::kDeclined)
    for (const DataFileInfo& info : kDataFiles)
      (files.*info.field).last_write.reset();
  return out;
}

bool FirstRun(const FileSystem& fs) {
  for (const DataFileInfo& info : kDataFiles)
    if (fs.Exists(info.name)) return false;
  return true;
}

}  // namespace quorvin
