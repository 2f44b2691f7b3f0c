#include "driver/lost_writes.h"

#include <cstdio>
#include <cstring>

namespace quorvin {
namespace {

// What a lost record of file i is called, one and many.
const char* const kUnit[4][2] = {{"line", "lines"},
                                 {"rule", "rules"},
                                 {"rule", "rules"},
                                 {"reply", "replies"}};

// The order files are written in: a turn's reply edit, then a rule's kind
// and text, then the line filed; the set-up's and the end report's, the
// order the reset recreates them in.
constexpr int kTurnOrder[4] = {3, 2, 1, 0};
constexpr int kResetOrder[4] = {0, 3, 2, 1};

}  // namespace

bool LostWrites::any() const {
  for (const File& f : files)
    if (f.error != 0) return true;
  return output_error != 0;
}

void FilesInNoticeOrder(FILESOBJECT& files, DataFile* (&out)[4]) {
  out[0] = &files.BRAINFILE;
  out[1] = &files.TRANSFILE;
  out[2] = &files.TRANHFILE;
  out[3] = &files.TALKFILE;
}

WriteMark MarkWrites(FILESOBJECT& files) {
  DataFile* f[4];
  FilesInNoticeOrder(files, f);
  WriteMark mark;
  for (int i = 0; i < 4; ++i) mark.tried[i] = f[i]->writes_tried;
  return mark;
}

bool NoteStep(FILESOBJECT& files, const WriteMark& mark, bool set_up,
              LostWrites& lost, Str255* notice, Str255 (&failures)[4],
              int* count) {
  DataFile* f[4];
  FilesInNoticeOrder(files, f);
  bool wrote = false;
  *count = 0;
  for (int i : set_up ? kResetOrder : kTurnOrder) {
    // The set-up recreates every file, whether or not it writes a record.
    const bool tried = set_up || f[i]->writes_tried != mark.tried[i];
    if (!tried) continue;
    wrote = true;
    if (f[i]->write_error == 0) continue;
    LostWrites::File& l = lost.files[i];
    if (l.error == 0) l.error = f[i]->write_error;
    if (set_up) {
      l.not_set_up = true;
    } else {
      ++l.records;
    }
    failures[(*count)++] = FailureText(*f[i], f[i]->write_error);
  }
  notice->Clear();
  if (*count > 0) {
    *notice = failures[0];
    if (*count > 1) {
      char more[16];
      std::snprintf(more, sizeof more, " +%d", *count - 1);
      notice->Append(std::string_view(more));
    }
  }
  return wrote;
}

int LostLines(const LostWrites& lost, FILESOBJECT& files, Str255 (&lines)[5]) {
  DataFile* f[4];
  FilesInNoticeOrder(files, f);
  int n = 0;
  for (int i : kResetOrder) {
    const LostWrites::File& l = lost.files[i];
    if (l.error == 0) continue;
    Str255 line = FailureText(*f[i], l.error);
    char what[64];
    if (l.not_set_up && l.records > 0) {
      std::snprintf(what, sizeof what, "; not set up, %d %s not kept",
                    l.records, kUnit[i][l.records == 1 ? 0 : 1]);
    } else if (l.not_set_up) {
      std::snprintf(what, sizeof what, "; not set up");
    } else {
      std::snprintf(what, sizeof what, "; %d %s not kept", l.records,
                    kUnit[i][l.records == 1 ? 0 : 1]);
    }
    line.Append(std::string_view(what));
    lines[n++] = line;
  }
  if (lost.output_error != 0) {
    char text[128];
    std::snprintf(text, sizeof text, "standard output: %s",
                  std::strerror(lost.output_error));
    lines[n++] = Str255(text);
  }
  return n;
}

}  // namespace quorvin
