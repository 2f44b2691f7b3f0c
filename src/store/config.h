// CONFIG, the knowledge reset: recreates the four data files empty and writes
// the five default replies. The way to set up a directory and to make the
// persona forget everything.
#ifndef QUORVIN_STORE_CONFIG_H_
#define QUORVIN_STORE_CONFIG_H_

#include <cstdint>
#include <string_view>

#include "store/files.h"
#include "store/record_file.h"
#include "store/rewrite.h"

namespace quorvin {

constexpr std::string_view GREETING = "Hello and welcome to Quorvin";
constexpr std::string_view SAD = "Oh, sorry ...";
constexpr std::string_view VERYSAD = "Please don't shout on me";
constexpr std::string_view HAPPY = "Yapi!";
constexpr std::string_view VERYHAPPY = "I feel great!";

// What the reset leaves in the four files, in FILESOBJECT's order: the
// memory and rule files empty, talk32.dat the five default replies, each
// as PUTREC lays a record out. The reset writes this; an import that
// replaces a persona starts from it.
void FreshContent(FilesContent* content);

// The files must already be bound to their names and opened where they
// exist. The reset is one all-or-nothing rewrite under every file's
// exclusive lock: it empties the open files through their descriptors
// (their locks held throughout) and creates the missing ones. When any file
// cannot be made, nothing changes. Afterwards each file's last_write is ok
// when the reset went through, else why that file could not be made (every
// file's, when the rewrite's journal could not be).
//
// A file longer than its record limit is first cut to it, unjournaled, so
// that the reset's journal stays bounded; cut (when given, indexed by
// DataFileIndex) receives how many bytes each file lost that way.
void CONFIG(FileSystem& fs, FILESOBJECT& files,
            uint64_t (*cut)[kFileCount] = nullptr);

// CONFIG with what the rewrite gave: its failures and a failed last sync.
// As a first run (first_run set) it makes the files only when none is
// there once the directory is its own: when another program set them up
// meanwhile, files is opened on theirs and nothing is changed (kDeclined).
RewriteOutcome ResetFiles(FileSystem& fs, FILESOBJECT& files, bool first_run,
                          uint64_t (*cut)[kFileCount] = nullptr);

// True when none of the four data files is there: a directory the program
// has never been run in, which a conversation sets up with CONFIG first so
// that what is typed is kept. One file there, even empty or unreadable,
// makes it false.
bool FirstRun(const FileSystem& fs);

}  // namespace quorvin

#endif  // QUORVIN_STORE_CONFIG_H_
