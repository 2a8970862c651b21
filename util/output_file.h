// Writing an output file so that a failure never costs the file that was
// there before: every output the programs write (stream files, JEDEC
// files, the virtual board's file, map pictures) goes through here.
//
// An output that is a regular file, or does not exist yet, is written to a
// temporary file with a unique name in the same directory, flushed and
// synced, and renamed over the name only when every write and the close
// have succeeded. A replaced file keeps its permission bits (rwx, not
// set-id or sticky bits), its owner and its group. Any failure removes the
// temporary and leaves the old file exactly as it was; so does SIGINT,
// SIGTERM or SIGHUP (util/termination_signals.h). A write beyond a
// file-size limit fails (EFBIG) like a full disk instead of killing the
// program. The temporary's name is the file's name (cut to fit where it
// must), ".tmp." and six characters.
//
// Where the old file's guarantee can't be had, the file is written in
// place, emptied once its descriptor passed every check, as stdio would: a
// file we may write in a directory where we may not create one; a file
// with more than one link (replacing it would cut the other names off); a
// file whose owner or group we may not give the new file (another user's
// file in a directory we may write).
//
// The path is walked by util/path_walk.h: each component opened from the
// directory reached, every link followed by the walk itself under the
// sticky-directory rule (a link in a sticky directory that anyone may
// write is followed only when it is the caller's or the directory
// owner's, at every component, directories' links included, whatever
// fs.protected_symlinks is set to; another's is refused with EACCES). The
// file is then opened from its directory's descriptor without following a
// link and without emptying it, and its kind, the guards and the choice
// between replacing and writing in place are decided on that descriptor:
// a link swapped into the name meanwhile is never followed unchecked.
//
// Written through, never replaced: a name for one of the program's own
// streams (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N, or a link
// to one) writes to that open stream, at its position and in its append
// mode, as a redirection would (EBADF for a standard stream closed when
// the program began); anything that is no regular file (a terminal, a
// pipe, /dev/null, /dev/full) is written directly. A link is followed, a
// dangling one too: the file it names is replaced or made, and the link
// stays.
//
//   OutputFile out;
//   if (!open_output_file(out, path, "wb")) { perror(...); ... }
//   ... write to out.file, check ferror(out.file) ...
//   if (write_failed) discard_output_file(out);
//   else if (commit_output_file(out) != 0) { perror(...); ... }
#ifndef TARNIK_OUTPUT_FILE_H
#define TARNIK_OUTPUT_FILE_H

#include <limits.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string>

#include "path_walk.h"

struct OutputFile {
  std::FILE* file = nullptr;  // where the caller writes; null when not open
  std::string path;           // the file that ends up written
  std::string temporary;      // the temporary beside it; empty when written directly
  int directory = -1;         // the temporary's directory, held while it exists
  int signal_slot = -1;       // the temporary's entry for the termination signals
};

// Opens `path` for writing with the stdio `mode` ("w" or "wb"). Returns
// false with errno set when it can't be opened, as fopen would (a missing
// directory, no permission to write the file or its directory); nothing is
// then created. A file that we may not write is refused with EACCES even
// where the directory would let it be replaced. A path guarded with
// guard_output_path is refused with EBUSY.
// With LastLink::refused a link as the last name is refused with ELOOP.
bool open_output_file(OutputFile& out, const char* path, const char* mode,
                      LastLink last = LastLink::followed);

// Finishes the file: flushes, syncs and closes it, then renames the
// temporary over the name. Returns 0, or EOF with errno set like fclose
// when any of that failed; the temporary is then gone and the old file as
// it was. Call it only when every write succeeded (else discard).
int commit_output_file(OutputFile& out);

// Closes the file without keeping it: the temporary is removed and the old
// file stays as it was. A direct output is just closed.
void discard_output_file(OutputFile& out);

// The prefix of every temporary beside `path` (after its links): the
// directory, the name or as much of it as leaves room, and ".tmp.".
std::string output_temporary_prefix(const std::string& path);

// Refuses every later open of the file at `path` (the same file under any
// name or link, or, while it does not exist, the name it will have, reached
// through any link): the virtual board's file must not be written by the
// programs that hold it, nor an input by the output meant to come from it.
// `reason` is the text reported for the refusal.
void guard_output_path(const std::string& path, const std::string& reason);

// Guards an input read from a regular file at `path` as an output, with
// the reason "the same file as the input <path>": a conversion must not
// replace its own source. A terminal or a device may be read and written.
void guard_input_path(const std::string& path);

// Lifts the guard on `path` (as given to guard_output_path): its owner
// writes it now.
void release_output_path(const std::string& path);

// The reason a guard would refuse `path` as an output, or "" when none
// does: for a writer of its own (the pin trace) that must meet the same
// guards.
std::string output_refusal(const std::string& path);

// The same for a file held open (a serial file written in place).
std::string output_refusal_of_descriptor(int fd);

// The text that tells why the last open_output_file failed: the guard's
// reason when a guard refused it, else the system's text for `error`.
std::string output_open_error(int error);

// Where a file named `path` really lies: its links followed under the
// rule, dangling ones too, to the directory (as a path) and the name in
// it. False with errno set as walk_path fails.
bool output_location(const std::string& path, std::string& directory, std::string& name);

#endif
