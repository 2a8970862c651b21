/*
 * Starts workers by fork and exec, gathers their pipes and exit statuses in one ppoll loop, and
 * relays termination signals to them. The handlers just record; the signals stay blocked outside
 * ppoll, which opens the mask as it begins to wait, so none slips in between the check of the
 * count and the wait. A TraySignals has to exist before a worker is started, since the child uses
 * it to undo this setup. A worker counts as ended once it is reaped and both its pipes are closed,
 * in whichever order that happens.
 */
#include "tray_workers.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform.h"
#include "program_ports.h"
#include "run.h"

namespace {

using Clock = std::chrono::steady_clock;

// The signals passed on, the child's, and the broken pipe's, in the order
// of TraySignals::found_.
constexpr int kPassedOn[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kChild = 3;
constexpr int kPipe = 4;

// At file scope because a handler is given nothing but the signal number; volatile sig_atomic_t
// because it writes them while ordinary code is interrupted.
volatile sig_atomic_t signal_seen = 0;
volatile sig_atomic_t signals_seen = 0;

void note_signal(int number) {
  if (signal_seen == 0)
    signal_seen = number;
  signals_seen = signals_seen + 1;
}

// Empty but needed: with SIGCHLD at its default, a child's exit would not interrupt ppoll, and a
// worker that closed its pipes before exiting would leave the loop waiting.
void note_child(int) {}

// The flag is tested first because sa_handler holds the handler only when SA_SIGINFO is clear.
bool ignored(const struct sigaction& action) {
  return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_IGN;
}

// Reads what is there; false at the end of the stream (then closed).
bool drain(int& fd, std::string& into) {
  char buffer[4096];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  if (got > 0) {
    into.append(buffer, static_cast<std::size_t>(got));
    return true;
  }
  if (got < 0 && (errno == EINTR || errno == EAGAIN))
    return true;
  // A read error other than the two above ends the stream just as end of file does. The -1 tells
  // the polling loop to leave it out.
  close(fd);
  fd = -1;
  return false;
}

// Hands each whole line of the worker's error stream on, and at its end
// what is left.
void pass_error_lines(std::size_t index, WorkerProcess& worker, bool open,
                      const WorkerEvents& events) {
  // One read may bring several lines or part of one: "a\nb" hands on "a" and keeps "b" until its
  // newline or the stream's end.
  for (std::size_t end = worker.err_text.find('\n'); end != std::string::npos;
       end = worker.err_text.find('\n')) {
    const std::string text = worker.err_text.substr(0, end);
    worker.err_text.erase(0, end + 1);
    events.line(index, text);
  }
  if (!open && !worker.err_text.empty()) {
    events.line(index, worker.err_text);
    worker.err_text.clear();
  }
}

}  // namespace

TraySignals::TraySignals() {
  sigset_t blocked;
  sigemptyset(&blocked);
  for (const int number : kPassedOn)
    sigaddset(&blocked, number);
  sigaddset(&blocked, SIGCHLD);
  // Blocked before the handlers go in; before_ keeps the earlier mask for the children and for the
  // end.
  sigprocmask(SIG_BLOCK, &blocked, &before_);
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < 3; ++i) {
    sigaction(kPassedOn[i], nullptr, &found_[i]);
    if (ignored(found_[i]))
      continue;
    action.sa_handler = note_signal;
    sigaction(kPassedOn[i], &action, nullptr);
  }
  action.sa_handler = note_child;
  sigaction(SIGCHLD, &action, &found_[kChild]);
  action.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &action, &found_[kPipe]);
  // Built from the mask found, so other signals that were blocked stay blocked during the wait.
  waiting_ = before_;
  for (const int number : kPassedOn)
    sigdelset(&waiting_, number);
  sigdelset(&waiting_, SIGCHLD);
}

TraySignals::~TraySignals() {
  // If end_as_signalled was not called before, a noted signal ends the process here.
  end_as_signalled(false);
}

int TraySignals::first() const {
  return signal_seen;
}

int TraySignals::count() const {
  return signals_seen;
}

void TraySignals::as_found() const {
  // Between fork and exec: sigaction and sigprocmask only.
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < 3; ++i) {
    action.sa_handler = ignored(found_[i]) ? SIG_IGN : SIG_DFL;
    sigaction(kPassedOn[i], &action, nullptr);
  }
  action.sa_handler = SIG_DFL;
  sigaction(SIGCHLD, &action, nullptr);
  action.sa_handler = ignored(found_[kPipe]) ? SIG_IGN : SIG_DFL;
  sigaction(SIGPIPE, &action, nullptr);
  // Last, so that a signal let through meets the actions set above and not this process's
  // handlers.
  sigprocmask(SIG_SETMASK, &before_, nullptr);
}

void TraySignals::end_as_signalled(bool output_reader_gone) {
  if (restored_)
    return;
  restored_ = true;
  for (int i = 0; i < 3; ++i)
    sigaction(kPassedOn[i], &found_[i], nullptr);
  sigaction(SIGCHLD, &found_[kChild], nullptr);
  sigaction(SIGPIPE, &found_[kPipe], nullptr);
  int ending = signal_seen;
  if (ending == 0 && output_reader_gone && !ignored(found_[kPipe]))
    ending = SIGPIPE;
  if (ending != 0) {
    // Ended as the signal asks, now that every device is told.
    signal(ending, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, ending);
    // The passed-on signals are still blocked, so raise leaves them pending until the unblocking
    // below delivers them. SIGPIPE is not blocked by the constructor and can end the process at
    // the raise itself.
    raise(ending);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
  }
  sigprocmask(SIG_SETMASK, &before_, nullptr);
}

bool own_executable(std::string& path) {
  char buffer[PATH_MAX + 1];
  const ssize_t length = readlink("/proc/self/exe", buffer, PATH_MAX);
  if (length <= 0)
    return false;
  path.assign(buffer, static_cast<std::size_t>(length));
  return true;
}

bool start_worker(const std::string& executable, const std::vector<std::string>& args, int input,
                  const TraySignals& signals, WorkerProcess& worker) {
  int out[2], err[2];
  // Close-on-exec keeps these ends out of workers started later; a write end inherited there would
  // hold this stream open after its own worker died. The copies dup2 makes in the child do not
  // carry the flag.
  if (pipe2(out, O_CLOEXEC) != 0)
    return false;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return false;
  }
  // Built before the fork, so the child allocates no memory on its way to exec.
  std::vector<char*> argv;
  for (const std::string& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // Its own process group: a terminal's ^C reaches this process, which
    // passes it on once, not twice. It ends when this process dies.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // A parent that died before prctl took effect would send no signal; the changed parent id
    // shows it.
    if (getppid() != parent)
      _exit(kTrouble);
    signals.as_found();
    // Standard input is the design handed over, or nothing; the
    // descriptor opened for it does not stay open beside it.
    const int in = input >= 0 ? input : open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(out[1], STDOUT_FILENO) < 0 ||
        dup2(err[1], STDERR_FILENO) < 0)
      _exit(kTrouble);
    if (in != STDIN_FILENO)
      close(in);
    execv(executable.c_str(), argv.data());
    static const char kLine[] = "tarnik: cannot start a worker\n";
    (void)!write(STDERR_FILENO, kLine, sizeof kLine - 1);
    _exit(kTrouble);
  }
  // Saved because the closes below may change errno.
  const int error = errno;
  // While this process held a write end, its reads would never reach the end of the stream.
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    close(out[0]);
    close(err[0]);
    errno = error;
    return false;
  }
  worker.pid = pid;
  worker.out = out[0];
  worker.err = err[0];
  worker.start = Clock::now();
  return true;
}

bool park_port(const std::string& port, const TraySignals& signals, std::string& message) {
  int words[2];
  if (pipe2(words, O_CLOEXEC) != 0) {
    message = std::string("cannot park its port: ") + std::strerror(errno);
    return false;
  }
  // Empties the stdio buffers, so the child holds no copy of pending output that could be written
  // twice.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    signals.as_found();
    close(words[0]);
    std::string told;
    int code = kTrouble;
    // Whatever is thrown is caught here, so the child reaches _exit and does not unwind into its
    // copy of the caller's code.
    try {
      ChosenPort chosen;
      if (!choose_named_port(port.c_str(), chosen, told)) {
        told = "cannot park its port: " + told;
      } else {
        // Reading the status register opens the port and drives nothing;
        // the run's end then parks it and lets it go.
        (void)port_read(static_cast<std::uint16_t>(PARALLEL_PORT_BASES[chosen.number] + 1));
        const RunEnd end = end_run();
        told = end.message;
        code = end.intact ? kDone : kTrouble;
      }
    } catch (const RunStopped& stop) {
      told = stop.message;
    } catch (...) {
      told = "cannot park its port";
    }
    (void)!write(words[1], told.data(), told.size());
    _exit(code);
  }
  close(words[1]);
  if (pid < 0) {
    message = std::string("cannot park its port: ") + std::strerror(errno);
    close(words[0]);
    return false;
  }
  // Read to the end before waiting: a child blocked on a full pipe would never exit.
  std::string told;
  while (drain(words[0], told)) {
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  message = told;
  return WIFEXITED(status) && WEXITSTATUS(status) == kDone;
}

void follow_workers(std::vector<WorkerProcess>& workers, const TraySignals& signals,
                    const WorkerEvents& events) {
  int passed_on = 0;
  std::size_t ended = 0;
  while (ended < workers.size()) {
    // Signals that came since the last round are passed on as one, and it is the first signal that
    // is sent: SIGINT followed later by SIGTERM reaches the workers as SIGINT twice. Reaped
    // workers are skipped, as their process id may already belong to another process.
    if (signals.count() > passed_on) {
      passed_on = signals.count();
      for (WorkerProcess& worker : workers) {
        if (!worker.reaped)
          kill(worker.pid, signals.first());
      }
    }
    std::vector<pollfd> fds;
    std::vector<std::pair<std::size_t, bool>> owners;  // bool: its error stream
    for (std::size_t i = 0; i < workers.size(); ++i) {
      if (workers[i].out >= 0) {
        fds.push_back({workers[i].out, POLLIN, 0});
        owners.emplace_back(i, false);
      }
      if (workers[i].err >= 0) {
        fds.push_back({workers[i].err, POLLIN, 0});
        owners.emplace_back(i, true);
      }
    }
    // With every pipe closed this waits on signals alone, SIGCHLD among them. An interrupted wait
    // returns -1 and goes on to the reaping below.
    const int ready =
        ppoll(fds.empty() ? nullptr : fds.data(), fds.size(), nullptr, &signals.waiting());
    if (ready > 0) {
      for (std::size_t i = 0; i < fds.size(); ++i) {
        // A hang-up without data counts too: the read then returns 0 and the pipe is closed.
        if (fds[i].revents == 0)
          continue;
        const std::size_t index = owners[i].first;
        WorkerProcess& worker = workers[index];
        if (!owners[i].second) {
          drain(worker.out, worker.out_text);
          continue;
        }
        const bool open = drain(worker.err, worker.err_text);
        pass_error_lines(index, worker, open, events);
      }
    }
    // Asks after each worker, since several exits can merge into one SIGCHLD.
    for (WorkerProcess& worker : workers) {
      if (worker.reaped)
        continue;
      if (waitpid(worker.pid, &worker.status, WNOHANG) != worker.pid)
        continue;
      worker.reaped = true;
      worker.seconds = std::chrono::duration<double>(Clock::now() - worker.start).count();
    }
    for (std::size_t i = 0; i < workers.size(); ++i) {
      WorkerProcess& worker = workers[i];
      // A dead worker's pipes may still hold output, so its end is told only after the last of its
      // lines, and just once.
      if (!worker.reaped || worker.ended || worker.out >= 0 || worker.err >= 0)
        continue;
      worker.ended = true;
      ++ended;
      events.ended(i);
    }
  }
}
