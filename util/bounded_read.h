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

#endif
