// CONFIG, the knowledge reset: recreates the four data files empty and writes
// the five default replies. The way to set up a directory and to make the
// persona forget everything.
#ifndef QUORVIN_STORE_CONFIG_H_
#define QUORVIN_STORE_CONFIG_H_

#include <string_view>

#include "store/files.h"
#include "store/record_file.h"

namespace quorvin {

constexpr std::string_view GREETING = "Hello and welcome to Quorvin";
constexpr std::string_view SAD = "Oh, sorry ...";
constexpr std::string_view VERYSAD = "Please don't shout on me";
constexpr std::string_view HAPPY = "Yapi!";
constexpr std::string_view VERYHAPPY = "I feel great!";

// The files must already be bound to their names; they are recreated in
// kResetOrder. A file that cannot be created stays as it was (or missing)
// and unusable. Afterwards each file's last_write is ok when it was
// recreated (and, for talk32.dat, all five replies written), else the first
// reason it was not.
void CONFIG(FileSystem& fs, FILESOBJECT& files);

// True when none of the four data files is there: a directory the program
// has never been run in, which a conversation sets up with CONFIG first so
// that what is typed is kept. One file there, even empty or unreadable,
// makes it false.
bool FirstRun(const FileSystem& fs);

}  // namespace quorvin

#endif  // QUORVIN_STORE_CONFIG_H_
