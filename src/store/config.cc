#include "store/config.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "store/rewrite.h"

namespace quorvin {

void CONFIG(FileSystem& fs, FILESOBJECT& files) {
  // The replies as PUTREC lays them out, record by record.
  const std::string_view replies[] = {GREETING, SAD, VERYSAD, HAPPY, VERYHAPPY};
  std::vector<uint8_t> talk(5 * kTalkRecordSize);
  for (int k = 0; k < 5; ++k) {
    const Str255 reply(replies[k]);
    EncodeRecord(reply.data(), reply.length(), kTalkRecordSize,
                 talk.data() + k * kTalkRecordSize);
  }
  RewriteRequest request;
  request.needs = 0;
  request.create_missing = true;
  request.write_all = true;
  const RewriteOutcome out =
      RewriteFiles(fs, files, request, [&](FilesContent& c) {
        for (int i = 0; i < 4; ++i) {
          c.bytes[i].clear();
          c.present[i] = true;
        }
        c.bytes[3] = talk;
        return true;
      });
  for (int i = 0; i < 4; ++i) FileAt(files, i).write_error = 0;
  for (const FileFailure& failure : out.failures) {
    bool named = false;
    for (int i = 0; i < 4; ++i) {
      DataFile& f = FileAt(files, i);
      if (std::strcmp(f.name, failure.name) == 0) {
        f.write_error = failure.error;
        named = true;
      }
    }
    // Without its journal (a directory it cannot write) no file can be made.
    if (!named)
      for (int i = 0; i < 4; ++i)
        if (FileAt(files, i).write_error == 0)
          FileAt(files, i).write_error = failure.error;
  }
  if (out.result == RewriteResult::kStopped)
    for (int i = 0; i < 4; ++i) FileAt(files, i).write_error = EINTR;
}

bool FirstRun(const FileSystem& fs) {
  for (const char* name :
       {"talk32.dat", "brain32.dat", "trans32.dat", "tranh32.dat"})
    if (fs.Exists(name)) return false;
  return true;
}

}  // namespace quorvin
