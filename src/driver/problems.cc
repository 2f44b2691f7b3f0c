/*
 * Gathers the data files' standing problems as distinct lines of text, and fits a list of such
 * lines into one notice.
 */
#include "driver/problems.h"

#include <cerrno>
#include <cstdio>

#include "driver/dispatch.h"

namespace quorvin {

void Problems::Add(const Str255& line) {
  if (count == kMax || Has(line)) return;
  lines[count++] = line;
}

bool Problems::Has(const Str255& line) const {
  for (int i = 0; i < count; ++i)
    if (lines[i] == line) return true;
  return false;
}

Str255 NoticeOf(const Str255* lines, int count, int width) {
  Str255 notice;
  if (count <= 0) return notice;
  char more[16] = "";
  if (count > 1) std::snprintf(more, sizeof more, " +%d", count - 1);
  const std::string_view tail(more);
  // The count's room is set aside first: with width 38 and 3 lines the tail " +2" takes 3, leaving
  // 35 characters for the first line.
  const int room = width - static_cast<int>(tail.size());
  const int first = lines[0].length() < room ? lines[0].length() : room;
  notice.Append(lines[0].view().substr(0, first > 0 ? first : 0));
  notice.Append(tail);
  return notice;
}

void AddFileProblems(FILESOBJECT& files, Problems* out) {
  for (DataFileIndex i : kOpenOrder) {
    const DataFile& f = FileOf(files, i);
    if (f.usable()) continue;
    // A file can be unusable though its open status is ok; EBADF then gives the line a reason to
    // state.
    out->Add(FailureText(
        f, f.open_status.ok() ? Status::Error(EBADF) : f.open_status));
  }
  DataFile& talk = files.TALKFILE;
  constexpr int kReplies = kVeryHappyReply + 1;
  // A talk file that is not usable already has its line from the loop above.
  if (talk.usable()) {
    const int32_t held = WholeRecords(talk);
    if (held < kReplies) {
      char text[64];
      std::snprintf(text, sizeof text, "%s: %d of the %d replies", talk.name,
                    static_cast<int>(held), kReplies);
      out->Add(Str255(text));
    }
  }
}

}  // namespace quorvin
