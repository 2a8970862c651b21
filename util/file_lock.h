// A lock by a file's identity: an exclusive flock on the file's own open
// descriptor, so that every name of the file (a link, a hard link in
// another directory, a bind mount) meets the one lock, and no lock file
// is made beside it. The kernel lets it go when the descriptor is closed,
// however the program ends. Open the file through open_walked
// (util/path_walk.h) and check it is what it should be before locking it.
#ifndef TARNIK_FILE_LOCK_H
#define TARNIK_FILE_LOCK_H

#include <functional>

// Takes the exclusive lock on the open file `fd`, waiting while another
// run holds it. After about a second of waiting `waiting` is called once
// (to say whose lock is awaited), and the wait goes on. A termination
// signal that is recorded meanwhile (a deferred SIGINT), or one pending
// while the caller blocks it, ends the wait: false with EINTR; any other
// failure: false with errno set.
bool lock_file(int fd, const std::function<void()>& waiting);

// The lock without waiting: false with EWOULDBLOCK when it is held.
bool try_lock_file(int fd);

#endif
