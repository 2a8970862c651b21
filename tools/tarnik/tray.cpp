#include "tray.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "device_log.h"
#include "error_line.h"
#include "json_object.h"
#include "json_reading.h"
#include "quoted_text.h"
#include "serial_numbers.h"
#include "tarnik.h"
#include "tray_ports.h"

namespace {

using Clock = std::chrono::steady_clock;

// The JEDEC links where the architecture fuses and the UES fuses begin.
constexpr long kFirstArchLink = 5808;
constexpr long kFirstUesLink = 5828;

constexpr char kProgressHead[] = "tarnik-progress: ";
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t signal_seen = 0;
volatile sig_atomic_t signals_seen = 0;

void note_signal(int number) {
  if (signal_seen == 0)
    signal_seen = number;
  signals_seen = signals_seen + 1;
}

void note_child(int) {}

struct Worker {
  std::string port;
  std::string ues;  // empty: none given
  pid_t pid = -1;
  int out = -1;  // its standard output: the JSON object
  int err = -1;  // its error stream: lines to pass on, progress
  std::string out_text;
  std::string err_text;  // a line not yet ended
  bool reaped = false;
  int status = 0;
  std::string progress = "starting";
  Clock::time_point start;
  double seconds = 0;
  // What it found.
  std::string object;  // its JSON object, as it wrote it (or made up here)
  std::string result;
  std::string error;
  int code = kTrouble;
  long device_id = -1;
  bool id_told = false;  // its own object told the id it read (or that it read none)
  std::vector<long> differing_links;
};

void progress_line(const char* step, std::int16_t rows_done, std::int16_t rows_total) {
  if (step == nullptr)
    return;
  std::fprintf(stderr, "%s%s %d %d\n", kProgressHead, step, rows_done, rows_total);
  std::fflush(stderr);
}

bool on_terminal() {
  const char* term = std::getenv("TERM");
  return isatty(STDERR_FILENO) != 0 && !(term != nullptr && std::strcmp(term, "dumb") == 0);
}

// The terminal's size; 0 where it does not say.
winsize terminal_size() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0)
    return winsize{};
  return size;
}

// `line` cut to fit one row of a terminal `width` wide (0: as it is): a
// line that wrapped would take two rows, and the block would no longer
// know how far up it begins. A byte is at most a column, and the cut is
// made between characters.
std::string fitted(const std::string& line, std::size_t width) {
  if (width == 0 || line.size() < width)
    return line;
  std::size_t end = width - 1;
  while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80)
    --end;
  return line.substr(0, end);
}

// The progress block: one line per device at the bottom of the terminal,
// taken away while a line is written above it. It keeps below the
// terminal's height, since the cursor can't go up past the top of the
// screen: with more devices than that, the ones still running come first
// and one line counts the rest.
class ProgressBlock {
 public:
  explicit ProgressBlock(bool shown) : shown_(shown) {}
  void clear() {
    if (!shown_ || drawn_ == 0)
      return;
    std::fprintf(stderr, "\033[%dA\r\033[J", drawn_);
    std::fflush(stderr);
    drawn_ = 0;
  }
  void draw(const std::vector<Worker>& workers) {
    if (!shown_)
      return;
    clear();
    const winsize size = terminal_size();
    std::vector<const Worker*> lines;
    for (const Worker& worker : workers)
      lines.push_back(&worker);
    std::size_t room = lines.size();
    if (size.ws_row > 0 && lines.size() >= size.ws_row) {
      room = size.ws_row >= 2 ? size.ws_row - 2u : 0u;
      std::stable_partition(lines.begin(), lines.end(),
                            [](const Worker* worker) { return worker->pid > 0; });
    }
    for (std::size_t i = 0; i < room; ++i) {
      const std::string line = escaped_text(lines[i]->port, 40) + ": " + lines[i]->progress;
      std::fprintf(stderr, "%s\n", fitted(line, size.ws_col).c_str());
    }
    drawn_ = static_cast<int>(room);
    if (room < lines.size() && size.ws_row >= 2) {
      const std::string more = "... " + std::to_string(lines.size() - room) + " more devices";
      std::fprintf(stderr, "%s\n", fitted(more, size.ws_col).c_str());
      ++drawn_;
    }
    std::fflush(stderr);
  }

 private:
  bool shown_;
  int drawn_ = 0;
};

std::string success_word(const std::string& command) {
  if (command == "program")
    return "programmed";
  if (command == "verify")
    return "verified";
  if (command == "erase")
    return "erased";
  if (command == "blank-check")
    return "blank";
  return "answered as a TARNIK";
}

// The executable of this very program, to start the workers from.
bool own_executable(std::string& path) {
  char buffer[PATH_MAX + 1];
  const ssize_t length = readlink("/proc/self/exe", buffer, PATH_MAX);
  if (length <= 0)
    return false;
  path.assign(buffer, static_cast<std::size_t>(length));
  return true;
}

std::vector<std::string> worker_arguments(const TrayLine& line, const Worker& worker,
                                          bool progress) {
  const Options& o = line.options;
  std::vector<std::string> args = {"tarnik", o.command, "--port=" + worker.port, "--json"};
  if (o.verbosity == Verbosity::quiet)
    args.emplace_back("-q");
  if (o.verbosity == Verbosity::verbose)
    args.emplace_back("-v");
  if (o.force)
    args.emplace_back("--force");
  if (o.secure)
    args.emplace_back("--secure");
  if (o.ues_given)
    args.push_back("--ues=" + worker.ues);
  if (o.pin_rate != 0)
    args.push_back("--pin-rate=" + std::to_string(o.pin_rate));
  if (!o.log.empty())
    args.push_back("--log=" + device_log_for_workers());
  if (progress)
    args.emplace_back("--progress-lines");
  args.emplace_back("--");
  if (!o.file.empty())
    args.push_back(o.file);
  return args;
}

// Starts one worker, its two output streams led here; false with errno.
bool start_worker(const std::string& executable, const std::vector<std::string>& args,
                  const sigset_t& unblocked, Worker& worker) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0)
    return false;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return false;
  }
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
    if (getppid() != parent)
      _exit(kTrouble);
    for (const int number : kSignals)
      signal(number, SIG_DFL);
    signal(SIGCHLD, SIG_DFL);
    sigprocmask(SIG_SETMASK, &unblocked, nullptr);
    const int null = open("/dev/null", O_RDONLY);
    if (null < 0 || dup2(null, STDIN_FILENO) < 0 || dup2(out[1], STDOUT_FILENO) < 0 ||
        dup2(err[1], STDERR_FILENO) < 0)
      _exit(kTrouble);
    execv(executable.c_str(), argv.data());
    static const char kLine[] = "tarnik: cannot start a worker\n";
    (void)!write(STDERR_FILENO, kLine, sizeof kLine - 1);
    _exit(kTrouble);
  }
  const int error = errno;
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

// A line of a worker's error stream: progress, or a line passed on with
// the worker's port in it.
void take_error_line(Worker& worker, const std::string& text, ProgressBlock& block,
                     const std::vector<Worker>& all) {
  if (text.compare(0, sizeof kProgressHead - 1, kProgressHead) == 0) {
    char step[64];
    int done = 0, total = 0;
    if (std::sscanf(text.c_str() + sizeof kProgressHead - 1, "%63s %d %d", step, &done, &total) ==
        3)
      worker.progress =
          std::string(step) + " " + std::to_string(done) + "/" + std::to_string(total) + " rows";
    block.draw(all);
    return;
  }
  static const std::string kOwn = "tarnik: ";
  const std::string rest =
      text.compare(0, kOwn.size(), kOwn) == 0 ? text.substr(kOwn.size()) : text;
  block.clear();
  std::fflush(stdout);
  std::fprintf(stderr, "tarnik: %s: %s\n", escaped_text(worker.port, 60).c_str(), rest.c_str());
  std::fflush(stderr);
  block.draw(all);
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
  close(fd);
  fd = -1;
  return false;
}

// The row a differing link lies in, as the verify lines name rows.
std::string where_it_differs(const std::vector<long>& links) {
  if (links.empty())
    return "";
  const long link = links.front();
  if (link < kFirstArchLink)
    return " at row " + std::to_string(link % 44);
  if (link < kFirstUesLink)
    return " in the architecture bits";
  return " at row 44 (the UES)";
}

// What the worker's object says; an object of its own where it wrote none.
void read_outcome(const TrayLine& line, Worker& worker) {
  std::string last;
  std::size_t start = 0;
  while (start < worker.out_text.size()) {
    std::size_t end = worker.out_text.find('\n', start);
    if (end == std::string::npos)
      end = worker.out_text.size();
    if (end > start)
      last = worker.out_text.substr(start, end - start);
    start = end + 1;
  }
  std::map<std::string, std::string> fields;
  const bool exited = WIFEXITED(worker.status);
  if (read_json_fields(last, fields) && json_text(fields["result"], worker.result)) {
    worker.object = last;
    long code = kTrouble;
    json_integer(fields["exit_code"], code);
    worker.code = static_cast<int>(code);
    if (exited && WEXITSTATUS(worker.status) > worker.code)
      worker.code = WEXITSTATUS(worker.status);
    json_text(fields["error"], worker.error);
    worker.id_told = fields.count("device_id") != 0;
    if (!json_integer(fields["device_id"], worker.device_id))
      worker.device_id = -1;
    json_integers(fields["differing_links"], worker.differing_links);
    return;
  }
  worker.code = kTrouble;
  if (exited) {
    worker.result = "trouble";
    worker.error = "the worker ended with exit status " +
                   std::to_string(WEXITSTATUS(worker.status)) + " and told no result";
  } else {
    const int number = WIFSIGNALED(worker.status) ? WTERMSIG(worker.status) : 0;
    worker.result = "interrupted";
    worker.error = std::string("the worker was ended by ") + strsignal(number);
  }
  JsonObject json;
  json.add("command", line.options.command);
  json.add("result", worker.result);
  json.add("exit_code", worker.code);
  json.add("port", worker.port);
  json.add_null("device_id");
  json.add("error", worker.error);
  worker.object = json.text();
}

// The device's line as it ends: port, result, UES, time.
std::string end_line(const Worker& worker) {
  char time[32];
  std::snprintf(time, sizeof time, "%.2f s", worker.seconds);
  std::string text = escaped_text(worker.port, 60) + ": " + worker.result;
  if (worker.result == "failed to verify")
    text += where_it_differs(worker.differing_links);
  else if (worker.code != kDone && !worker.error.empty() && worker.result != "not a TARNIK")
    text += " (" + worker.error + ")";
  if (!worker.ues.empty())
    text += ", UES " + escaped_text(worker.ues);
  return text + ", " + time;
}

std::string failure_words(const Worker& worker) {
  if (worker.result == "failed to verify")
    return "verify failed" + where_it_differs(worker.differing_links);
  return worker.result;
}

// "4 programmed, 1 failed: ftdi:serial=A3 verify failed at row 7".
std::string summary_text(const TrayLine& line, const std::vector<Worker>& workers) {
  int done = 0;
  std::string failed;
  int failures = 0;
  for (const Worker& worker : workers) {
    if (worker.code == kDone) {
      ++done;
      continue;
    }
    ++failures;
    failed +=
        (failed.empty() ? "" : "; ") + escaped_text(worker.port, 60) + " " + failure_words(worker);
  }
  std::string text = std::to_string(done) + " " + success_word(line.options.command);
  if (failures > 0)
    text += ", " + std::to_string(failures) + " failed: " + failed;
  return text;
}

// The device's object with what the tray adds to it: its UES and time.
std::string device_object(const Worker& worker) {
  std::string object = worker.object;
  object.pop_back();  // its closing brace
  char time[32];
  std::snprintf(time, sizeof time, "%.3f", worker.seconds);
  object += std::string(object.size() > 1 ? "," : "") +
            "\"ues\":" + (worker.ues.empty() ? std::string("null") : json_string(worker.ues)) +
            ",\"seconds\":" + time + "}";
  return object;
}

int tell_trouble(const TrayLine& line, const std::string& message) {
  write_error_line("tarnik: " + message);
  if (line.options.json) {
    JsonObject json;
    json.add("command", line.options.command);
    json.add("result", "trouble");
    json.add("exit_code", kTrouble);
    json.add_json("devices", "[]");
    json.add("error", message);
    std::printf("%s\n", json.text().c_str());
    std::fflush(stdout);
  }
  return kTrouble;
}

// Waits for every worker, passing on what they write; the signals stay
// blocked but while waiting.
void follow_workers(std::vector<Worker>& workers, const sigset_t& waiting, ProgressBlock& block,
                    const TrayLine& line) {
  int passed_on = 0;
  std::size_t ended = 0;
  block.draw(workers);
  while (ended < workers.size()) {
    if (signals_seen > passed_on) {
      passed_on = signals_seen;
      for (Worker& worker : workers) {
        if (!worker.reaped)
          kill(worker.pid, signal_seen);
      }
    }
    std::vector<pollfd> fds;
    std::vector<std::pair<Worker*, bool>> owners;  // bool: its error stream
    for (Worker& worker : workers) {
      if (worker.out >= 0) {
        fds.push_back({worker.out, POLLIN, 0});
        owners.emplace_back(&worker, false);
      }
      if (worker.err >= 0) {
        fds.push_back({worker.err, POLLIN, 0});
        owners.emplace_back(&worker, true);
      }
    }
    const int ready = ppoll(fds.empty() ? nullptr : fds.data(), fds.size(), nullptr, &waiting);
    if (ready > 0) {
      for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].revents == 0)
          continue;
        Worker& worker = *owners[i].first;
        if (!owners[i].second) {
          drain(worker.out, worker.out_text);
          continue;
        }
        const bool open = drain(worker.err, worker.err_text);
        for (std::size_t end = worker.err_text.find('\n'); end != std::string::npos;
             end = worker.err_text.find('\n')) {
          const std::string text = worker.err_text.substr(0, end);
          worker.err_text.erase(0, end + 1);
          take_error_line(worker, text, block, workers);
        }
        if (!open && !worker.err_text.empty()) {
          take_error_line(worker, worker.err_text, block, workers);
          worker.err_text.clear();
        }
      }
    }
    for (Worker& worker : workers) {
      if (worker.reaped)
        continue;
      const pid_t got = waitpid(worker.pid, &worker.status, WNOHANG);
      if (got != worker.pid)
        continue;
      worker.reaped = true;
      worker.seconds = std::chrono::duration<double>(Clock::now() - worker.start).count();
    }
    for (Worker& worker : workers) {
      if (!worker.reaped || worker.out >= 0 || worker.err >= 0 || worker.pid < 0)
        continue;
      worker.pid = -1;  // told
      ++ended;
      read_outcome(line, worker);
      worker.progress = worker.result;
      block.clear();
      if (!line.options.json && line.options.verbosity != Verbosity::quiet) {
        std::printf("%s\n", end_line(worker).c_str());
        std::fflush(stdout);
      }
      block.draw(workers);
    }
  }
  block.clear();
}

}  // namespace

bool tray_asked(const TrayLine& line) {
  return line.ports.size() > 1 || line.all_ports || !line.serial.empty();
}

void report_progress_as_lines() {
  TRK_PROGRESS = progress_line;
}

int run_tray(const TrayLine& line) {
  const Options& options = line.options;
  if (options.file == "-")
    return tell_trouble(line,
                        "a tray reads a named file, not standard input: each worker "
                        "reads it for itself");
  if (!line.serial.empty()) {
    if (!options.ues_given)
      return tell_trouble(line, "--serial needs --ues with the number's place, as BOARD%04d");
    std::string error;
    if (!check_ues_pattern(options.ues, error))
      return tell_trouble(line, error);
  }
  const PortList list = list_ports();
  std::vector<std::string> ports = line.all_ports ? every_listed_port(list) : line.ports;
  if (ports.empty()) {
    std::string message = "--ports=all: no port found";
    for (const std::string& note : list.notes)
      message += "; " + note;
    return tell_trouble(line, message);
  }
  const std::string shared = shared_adapter(ports, list);
  if (!shared.empty())
    return tell_trouble(line, shared + "; nothing was sent to any device");
  std::string log_error;
  if (!options.log.empty() && !open_device_log(options.log, log_error))
    return tell_trouble(line, log_error + "; nothing was sent to any device");
  std::string executable;
  if (!own_executable(executable))
    return tell_trouble(line, std::string("cannot find this program to start its workers: ") +
                                  std::strerror(errno));

  std::vector<Worker> workers(ports.size());
  for (std::size_t i = 0; i < ports.size(); ++i) {
    workers[i].port = ports[i];
    workers[i].ues = options.ues_given ? options.ues : "";
  }
  SerialRange numbers;
  if (!line.serial.empty()) {
    std::string error;
    if (!take_serial_numbers(line.serial, options.ues, static_cast<int>(workers.size()), numbers,
                             error))
      return tell_trouble(line, error);
    for (std::size_t i = 0; i < workers.size(); ++i)
      workers[i].ues = ues_of(options.ues, numbers.first + static_cast<long long>(i));
  }

  // The signals wait until the workers are told of them.
  sigset_t blocked, before;
  sigemptyset(&blocked);
  for (const int number : kSignals)
    sigaddset(&blocked, number);
  sigaddset(&blocked, SIGCHLD);
  sigprocmask(SIG_BLOCK, &blocked, &before);
  struct sigaction action {
  }, old_actions[4];
  action.sa_handler = note_signal;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < 3; ++i)
    sigaction(kSignals[i], &action, &old_actions[i]);
  action.sa_handler = note_child;
  sigaction(SIGCHLD, &action, &old_actions[3]);

  const bool progress = options.verbosity != Verbosity::quiet && on_terminal();
  ProgressBlock block(progress);
  std::size_t started = 0;
  for (Worker& worker : workers) {
    if (!start_worker(executable, worker_arguments(line, worker, progress), before, worker)) {
      worker.reaped = true;
      worker.status = 0;
      worker.result = "trouble";
      worker.error = std::string("cannot start a worker: ") + std::strerror(errno);
      break;
    }
    ++started;
  }
  if (started < workers.size()) {
    // Those that started are ended through their own end; nothing more starts.
    for (Worker& worker : workers) {
      if (worker.pid > 0)
        kill(worker.pid, SIGTERM);
    }
  }
  std::vector<Worker> running(workers.begin(), workers.begin() + static_cast<long>(started));
  sigset_t waiting = before;
  for (const int number : kSignals)
    sigdelset(&waiting, number);
  sigdelset(&waiting, SIGCHLD);
  follow_workers(running, waiting, block, line);
  for (std::size_t i = 0; i < started; ++i)
    workers[i] = running[i];
  for (std::size_t i = started; i < workers.size(); ++i) {
    if (workers[i].result.empty()) {
      workers[i].result = "trouble";
      workers[i].error = "not started";
    }
    workers[i].code = kTrouble;
    JsonObject json;
    json.add("command", options.command);
    json.add("result", workers[i].result);
    json.add("exit_code", kTrouble);
    json.add("port", workers[i].port);
    json.add_null("device_id");
    json.add("error", workers[i].error);
    workers[i].object = json.text();
  }

  // The worst of the devices', in tarnik's own three codes: a worker ended
  // by a signal this process never had is trouble here. Ended by a signal
  // itself, the process says so as a single run does, 128 + the signal.
  int code = kDone;
  for (const Worker& worker : workers)
    code = std::max(code, std::min(worker.code, kTrouble));
  if (signal_seen != 0)
    code = 128 + signal_seen;
  if (!line.serial.empty()) {
    // The numbers at the end whose devices, by their own word, were never
    // driven past the id check go back; the rest stay used (a worker that
    // told nothing may have programmed its device).
    long long first_unused = numbers.first;
    for (std::size_t i = 0; i < workers.size(); ++i) {
      if (!workers[i].id_told || workers[i].device_id == TRK_DEVICE_ID)
        first_unused = numbers.first + static_cast<long long>(i) + 1;
    }
    std::string error;
    if (!give_back_serial_numbers(line.serial, numbers, first_unused, error)) {
      write_error_line("tarnik: " + error + "; the numbers after " +
                       std::to_string(first_unused - 1) + " stay out of use");
    }
  }
  const std::string summary = summary_text(line, workers);
  if (options.json) {
    int done = 0;
    std::string devices = "[";
    for (const Worker& worker : workers) {
      devices += (devices.size() > 1 ? "," : "") + device_object(worker);
      done += worker.code == kDone ? 1 : 0;
    }
    devices += "]";
    JsonObject summary_json;
    summary_json.add("devices", static_cast<int>(workers.size()));
    summary_json.add("succeeded", done);
    summary_json.add("failed", static_cast<int>(workers.size()) - done);
    summary_json.add("text", summary);
    JsonObject json;
    json.add("command", options.command);
    json.add("result", signal_seen != 0 ? "interrupted" : code == kDone ? "done" : "failed");
    json.add("exit_code", code);
    if (!options.file.empty())
      add_file_name(json, "file", options.file);
    if (!line.serial.empty())
      json.add("serial_file", line.serial);
    json.add_json("devices", devices);
    json.add_json("summary", summary_json.text());
    std::printf("%s\n", json.text().c_str());
  } else if (options.verbosity != Verbosity::quiet) {
    std::printf("%s\n", summary.c_str());
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    write_error_line(std::string("tarnik: standard output: ") + std::strerror(errno));
    code = kTrouble;
  }
  for (int i = 0; i < 3; ++i)
    sigaction(kSignals[i], &old_actions[i], nullptr);
  sigaction(SIGCHLD, &old_actions[3], nullptr);
  if (signal_seen != 0) {
    // Ended as the signal asks, now that every device is told.
    signal(signal_seen, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_seen);
    raise(signal_seen);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return code;
}
