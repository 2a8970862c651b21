// A tray's workers: one process a port, each tarnik itself with one
// --port and --json, started with its two output streams led back here,
// followed until every one has ended; and the termination signals, which
// wait while this process starts and follows them and are then passed on
// to every worker, each ending its run through its own end.
#ifndef TARNIK_TARNIK_TRAY_WORKERS_H
#define TARNIK_TARNIK_TRAY_WORKERS_H

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// The termination signals while a tray runs. A signal ignored when the
// program started stays ignored, here and in every worker (a tray under
// nohup keeps running through a hang-up); the others are noted, to be
// passed on. A write to a reader that has gone fails instead of killing
// this process, which then still follows its workers to their ends.
class TraySignals {
 public:
  TraySignals();
  ~TraySignals();
  TraySignals(const TraySignals&) = delete;
  TraySignals& operator=(const TraySignals&) = delete;

  // The first signal noted, or 0; and how many have come.
  int first() const;
  int count() const;
  // The mask to wait with: the noted signals let through.
  const sigset_t& waiting() const { return waiting_; }
  // In a worker, between fork and exec: each signal as the program found
  // it, the mask as it was.
  void as_found() const;
  // Once every device is told: the handlers as they were, and the program
  // ended by the signal noted, or by SIGPIPE after standard output's
  // reader went (where that was not ignored from the start).
  void end_as_signalled(bool output_reader_gone);

 private:
  struct sigaction found_[5]{};
  sigset_t before_{};
  sigset_t waiting_{};
  bool restored_ = false;
};

struct WorkerProcess {
  std::string port;
  pid_t pid = -1;
  int out = -1;  // its standard output: the JSON object
  int err = -1;  // its error stream: lines to pass on, progress
  std::string out_text;
  std::string err_text;  // a line not yet ended
  bool reaped = false;
  bool ended = false;  // reaped and both streams at their end: told
  int status = 0;
  std::chrono::steady_clock::time_point start;
  double seconds = 0;
};

// The executable of this very program, to start the workers from.
bool own_executable(std::string& path);

// Starts one worker, its two output streams led here and its standard
// input `input` (-1: /dev/null); false with errno.
bool start_worker(const std::string& executable, const std::vector<std::string>& args, int input,
                  const TraySignals& signals, WorkerProcess& worker);

// For a worker that died without its run's end (killed): its port opened
// by a process of its own, its lines parked and the port let go, as every
// run ends. True when it parked; false with the lines that say why.
bool park_port(const std::string& port, const TraySignals& signals, std::string& message);

struct WorkerEvents {
  // A whole line of worker `index`'s error stream.
  std::function<void(std::size_t index, const std::string& line)> line;
  // Worker `index` has ended, its streams read to their end.
  std::function<void(std::size_t index)> ended;
};

// Follows every worker to its end, passing on each signal noted; the
// signals stay blocked but while waiting.
void follow_workers(std::vector<WorkerProcess>& workers, const TraySignals& signals,
                    const WorkerEvents& events);

#endif
