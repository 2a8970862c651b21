// Writing an output file so that a failure never costs the file that was
// there before: every output the programs write (stream files, JEDEC
// files, the virtual board's file, map pictures) goes through here.
//
// An output that is a regular file, or does not exist yet, is written to a
// temporary file with a unique name in the same directory, flushed and
// synced, and renamed over the name only when every write and the close
// have succeeded; a replaced file's permission bits (rwx, not set-id or
// sticky bits) are kept. A file we may write in a directory where we may
// not create one is written in place, as before. Any failure
// removes the temporary and leaves the old file exactly as it was. An
// output that is no regular file (a terminal, /dev/stdout, a pipe,
// /dev/full) is written directly, as stdio would. A link is followed: the
// file it names is replaced and the link stays.
//
//   OutputFile out;
//   if (!open_output_file(out, path, "wb")) { perror(...); ... }
//   ... write to out.file, check ferror(out.file) ...
//   if (write_failed) discard_output_file(out);
//   else if (commit_output_file(out) != 0) { perror(...); ... }
#ifndef TARNIK_OUTPUT_FILE_H
#define TARNIK_OUTPUT_FILE_H

#include <sys/types.h>

#include <cstdio>
#include <string>

struct OutputFile {
  std::FILE* file = nullptr;  // where the caller writes; null when not open
  std::string path;           // the file that ends up written
  std::string temporary;      // the temporary beside it; empty when written directly
  mode_t mode = 0;            // permission bits the file gets on commit
};

// Opens `path` for writing with the stdio `mode` ("w" or "wb"). Returns
// false with errno set when it can't be opened, as fopen would (a missing
// directory, no permission to write the file or its directory); nothing is
// then created. A file that we may not write is refused with EACCES even
// where the directory would let it be replaced. A path guarded with
// guard_output_path is refused with EBUSY.
bool open_output_file(OutputFile& out, const char* path, const char* mode);

// Finishes the file: flushes, syncs and closes it, then renames the
// temporary over the name. Returns 0, or EOF with errno set like fclose
// when any of that failed; the temporary is then gone and the old file as
// it was. Call it only when every write succeeded (else discard).
int commit_output_file(OutputFile& out);

// Closes the file without keeping it: the temporary is removed and the old
// file stays as it was. A direct output is just closed.
void discard_output_file(OutputFile& out);

// The prefix of every temporary beside `path`: the path, ".tmp." and six
// characters that make it unique.
std::string output_temporary_prefix(const std::string& path);

// Refuses every later open of the file at `path` (the same file under any
// name or link, or, while it does not exist, the same name in the same
// directory): the virtual board's file must not be written by the
// programs that hold it. `reason` is the text reported for the refusal.
void guard_output_path(const std::string& path, const std::string& reason);

// Lifts the guard on `path` (as given to guard_output_path): its owner
// writes it now.
void release_output_path(const std::string& path);

// The text that tells why the last open_output_file failed: the guard's
// reason when a guard refused it, else the system's text for `error`.
std::string output_open_error(int error);

#endif
