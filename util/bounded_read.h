// Reading a whole input that may have no end (a pipe, a device, a file that
// grows): never more than one byte beyond what the reader can accept.
#ifndef TARNIK_BOUNDED_READ_H
#define TARNIK_BOUNDED_READ_H

#include <cstddef>
#include <cstdio>
#include <string>

// Reads what `file` holds from where it stands, but no more than
// limit + 1 bytes, so that a file without end can still be told too big.
// Returns false after a read error (errno set).
bool read_at_most(std::FILE* file, std::size_t limit, std::string& bytes);

// A stream that reads `file` from where it stands and ends, as at the end
// of the file, after `limit` bytes: a reader that reads as it goes stays
// in bounded memory and time whatever the source. Closing it leaves `file`
// open. After the reading, bounded_read_cut tells whether the bound was
// reached before the file's end, and a read error of `file` is the
// stream's (ferror), with errno as the read left it. Null with errno set
// when no stream could be made.
std::FILE* open_bounded_read(std::FILE* file, std::size_t limit);
bool bounded_read_cut(std::FILE* bounded);

#endif
