// Descriptors 0, 1 and 2 are held open from a program's first line, so
// that no file, port or lock it opens later becomes one of them: a port
// taken as descriptor 2 would receive the program's messages as data on
// its lines.
//
// Each one found closed is taken by a descriptor of /dev/null opened with
// O_PATH, which holds the number but reads and writes nothing: a write to
// it fails with EBADF exactly as one to a closed descriptor does, so a
// program whose standard output was closed still sees that its lines
// could not be written ("standard output: Bad file descriptor"), and the
// classic programs' lines go nowhere, as they did.
#ifndef TARNIK_STANDARD_STREAMS_H
#define TARNIK_STANDARD_STREAMS_H

// Opens whatever of descriptors 0 to 2 is closed, remembering which were.
// Call it first in main, before anything is opened.
void hold_standard_streams();

// Whether standard stream `fd` (0 to 2) was closed when the program began.
bool standard_stream_was_closed(int fd);

#endif
