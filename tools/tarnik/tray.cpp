#include "tray.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "device_log.h"
#include "design.h"
#include "device_commands.h"
#include "error_line.h"
#include "port_option.h"
#include "json_object.h"
#include "quoted_text.h"
#include "tray_ports.h"
#include "tray_results.h"
#include "tray_serial.h"
#include "tray_view.h"
#include "tray_workers.h"

namespace {

// Standard output while a tray runs. Once its reader has gone, what it
// would have shown goes to the error stream, and the tray still follows
// every device to its end.
class TrayOutput {
 public:
  void line(const std::string& text) {
    if (!gone_) {
      std::printf("%s\n", text.c_str());
      if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0)
        return;
      failed(errno);
    }
    write_error_line("tarnik: " + text);
  }
  // The reader went away (the program then ends as a broken pipe ends it).
  bool reader_gone() const { return error_ == EPIPE; }
  bool failed() const { return error_ != 0; }

 private:
  void failed(int error) {
    gone_ = true;
    error_ = error;
    write_error_line(std::string("tarnik: standard output: ") + std::strerror(error) +
                     "; what it would have shown follows here");
  }
  bool gone_ = false;
  int error_ = 0;
};

struct Tray {
  const TrayLine& line;
  std::vector<DeviceResult> devices;
  std::vector<WorkerProcess> workers;
  std::vector<ShownDevice> shown;
  ProgressBlock block;
  TrayOutput output;
  bool port_of_one_run = false;         // the workers choose the port as a single run does
  const std::string* design = nullptr;  // the design's bytes, read once; null: no design
  const TraySignals* signals = nullptr;
};

// A worker's standard input: the design's bytes in a file of its own in
// memory, read from its start; -1 with errno.
int design_input(const std::string& bytes) {
  const int fd = memfd_create("tarnik-design", MFD_CLOEXEC);
  if (fd < 0)
    return -1;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR)
      continue;
    if (wrote <= 0) {
      const int error = errno;
      close(fd);
      errno = error;
      return -1;
    }
    done += static_cast<std::size_t>(wrote);
  }
  if (lseek(fd, 0, SEEK_SET) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

struct WorkerLine {
  const Options& options;
  bool port_of_one_run;  // no --port: the port a single run takes
  bool all_ports;        // the ports came from --ports=all
  bool design_read;      // the design's bytes come on standard input
};

std::vector<std::string> worker_arguments(const WorkerLine& line, const DeviceResult& device,
                                          bool progress) {
  const Options& o = line.options;
  std::vector<std::string> args = {"tarnik", o.command, "--json"};
  if (!line.port_of_one_run)
    args.push_back("--port=" + device.port);
  if (line.all_ports)
    args.emplace_back("--port-chosen-by=--ports=all");
  if (o.verbosity == Verbosity::quiet)
    args.emplace_back("-q");
  if (o.verbosity == Verbosity::verbose)
    args.emplace_back("-v");
  if (o.force)
    args.emplace_back("--force");
  if (o.secure)
    args.emplace_back("--secure");
  if (o.ues_given)
    args.push_back("--ues=" + device.ues);
  if (o.pin_rate != 0)
    args.push_back("--pin-rate=" + std::to_string(o.pin_rate));
  if (!o.log.empty())
    args.push_back("--log=" + device_log_for_workers());
  if (progress)
    args.emplace_back("--progress-lines");
  if (line.design_read)
    args.push_back("--design-name=" + o.file);
  args.emplace_back("--");
  if (line.design_read)
    args.emplace_back("-");  // the design's bytes, handed over on standard input
  else if (!o.file.empty())
    args.push_back(o.file);
  return args;
}

int tell_trouble(const TrayLine& line, const std::string& message) {
  write_tarnik_lines(message);
  if (line.options.json) {
    JsonObject json;
    json.add("command", line.options.command);
    json.add("result", "trouble");
    json.add("exit_code", kTrouble);
    json.add("devices", OrderedJson::array());
    json.add("error", message);
    std::printf("%s\n", json.text().c_str());
    std::fflush(stdout);
  }
  return kTrouble;
}

// A line of a worker's error stream: progress, or a line passed on with
// the worker's port in it.
void take_error_line(Tray& tray, std::size_t index, const std::string& text) {
  if (progress_words(text, tray.shown[index].progress)) {
    tray.block.draw(tray.shown);
    return;
  }
  static const std::string kOwn = "tarnik: ";
  const std::string rest =
      text.compare(0, kOwn.size(), kOwn) == 0 ? text.substr(kOwn.size()) : text;
  tray.block.clear();
  std::fflush(stdout);
  write_error_line("tarnik: " + escaped_text(tray.devices[index].port, 60) + ": " + rest);
  tray.block.draw(tray.shown);
}

// A device's result is final: its line is told. Every device comes here
// once, as it ends, or at the tray's end when its serial number may still
// go back to the file.
void device_result_final(Tray& tray, const DeviceResult& device) {
  if (tray.line.options.json || tray.line.options.verbosity == Verbosity::quiet)
    return;
  tray.block.clear();
  tray.output.line(end_line(device));
  tray.block.draw(tray.shown);
}

// Whether the device's result waits for the serial numbers' give-back.
bool waits_for_give_back(const Tray& tray, const DeviceResult& device) {
  return !tray.line.serial.empty() && !number_used(device);
}

// A worker that died without its run's end left its port as it was,
// perhaps driven: the tray parks it, the one time it touches a line.
void park_for_worker(Tray& tray, DeviceResult& device) {
  std::string message;
  const bool parked = park_port(device.port, *tray.signals, message);
  if (parked) {
    device.error += "; its port parked by the tray";
  } else {
    device.error += "; the tray could not park its port";
    if (!message.empty())
      device.error += ": " + message;
  }
  device.object["error"] = json_text(device.error);
}

// A worker that ended without its object (killed, say) wrote no line of
// its own in --log: the tray writes the device's. A line that can't be
// written makes the device trouble.
void log_untold_device(const Options& options, DeviceResult& device) {
  if (device.told_object || !device_log_open())
    return;
  DeviceRecord record;
  record.time = std::chrono::system_clock::now() -
                std::chrono::duration_cast<std::chrono::system_clock::duration>(
                    std::chrono::duration<double>(device.seconds));
  record.command = options.command;
  record.port = device.port;
  if (options.command == "program" || options.command == "verify")
    record.file = options.file;
  record.ues = device.ues;  // its number stays used: the device may carry it
  record.result = device.result;
  record.exit_code = device.code;
  record.seconds = device.seconds;
  record.error = device.error;
  std::string error;
  if (append_device_record(record, error))
    return;
  write_error_line("tarnik: " + error);
  device.code = kTrouble;
  device.error += "; " + error;
  device.object["exit_code"] = kTrouble;
  device.object["error"] = json_text(device.error);
}

void worker_ended(Tray& tray, std::size_t index) {
  const WorkerProcess& worker = tray.workers[index];
  DeviceResult& device = tray.devices[index];
  DeviceResult told =
      worker_result(tray.line.options.command, device.port, worker.out_text, worker.status);
  told.ues = device.ues;
  told.seconds = worker.seconds;
  if (!told.told_object)
    park_for_worker(tray, told);
  device = told;
  log_untold_device(tray.line.options, device);
  tray.shown[index].progress = device.result;
  tray.shown[index].running = false;
  if (!waits_for_give_back(tray, device))
    device_result_final(tray, device);
  else
    tray.block.draw(tray.shown);
}

// Starts a worker a device; false when one could not start, the devices
// after it then not started and those before it told to end.
bool start_workers(Tray& tray, const TraySignals& signals, const std::string& executable,
                   bool progress) {
  const WorkerLine line{tray.line.options, tray.port_of_one_run, tray.line.all_ports,
                        tray.design != nullptr};
  for (std::size_t i = 0; i < tray.devices.size(); ++i) {
    const int input = tray.design != nullptr ? design_input(*tray.design) : -1;
    const bool started = (tray.design == nullptr || input >= 0) &&
                         start_worker(executable, worker_arguments(line, tray.devices[i], progress),
                                      input, signals, tray.workers[i]);
    const int error = errno;
    if (input >= 0)
      close(input);
    if (started)
      continue;
    const std::string why = std::string("cannot start a worker: ") + std::strerror(error);
    for (std::size_t j = i; j < tray.devices.size(); ++j) {
      tray.devices[j] = unstarted_result(tray.line.options.command, tray.devices[j].port,
                                         j == i ? why : "not started");
      tray.shown[j].running = false;
    }
    tray.workers.resize(i);
    // Those that started are ended through their own end.
    for (WorkerProcess& worker : tray.workers)
      kill(worker.pid, SIGTERM);
    return false;
  }
  return true;
}

// Every port parsed before any worker starts: a mistyped one ends the
// tray with nothing driven and no number taken.
bool ports_parsed(const TrayLine& line, const std::vector<std::string>& ports) {
  for (const std::string& port : ports) {
    ChosenPort chosen;
    std::string error;
    if (!choose_named_port(port.c_str(), chosen, error)) {
      tell_trouble(line, error + "\n--port " + quoted_text(port) +
                             " is refused; nothing was sent to any device");
      return false;
    }
  }
  return true;
}

// A port given by the user that the PC must ready for a device (the
// virtual board's file) is readied, and that is told once.
bool ports_readied(const TrayLine& line, const std::vector<std::string>& ports) {
  if (line.all_ports)
    return true;
  std::string made_files;
  for (const std::string& port : ports) {
    std::string made, error;
    if (!ready_tray_port(port, made, error)) {
      tell_trouble(line, error + "; nothing was sent to any device");
      return false;
    }
    if (!made.empty())
      made_files += (made_files.empty() ? "" : ", ") + made;
  }
  if (!made_files.empty() && line.options.verbosity != Verbosity::quiet)
    write_error_line("tarnik: made " + made_files +
                     ": a blank device on each port that had no board file");
  return true;
}

}  // namespace

bool tray_asked(const TrayLine& line) {
  return line.ports.size() > 1 || line.all_ports || !line.serial.empty();
}

int run_tray(const TrayLine& line) {
  const Options& options = line.options;
  if (!line.serial.empty()) {
    if (!options.ues_given)
      return tell_trouble(line, "--serial needs --ues with the number's place, as BOARD%04d");
    std::string error;
    if (!check_ues_pattern(options.ues, error))
      return tell_trouble(line, error);
  }
  // The design is read once, whatever it comes from (a pipe, a FIFO,
  // standard input), and every worker gets the same bytes. Each worker
  // checks them as every run does, before its port is touched: a check
  // here would calibrate the device library's timer, which takes over a
  // second of real time, in a process that drives no line.
  std::string design;
  const bool has_design = options.command == "program" || options.command == "verify";
  if (has_design) {
    std::string error;
    if (!read_input(options.file, &design, &error))
      return tell_trouble(line, named_design(options.file) + ": " + error);
    if (design.empty())
      return tell_trouble(
          line, named_design(options.file) + ": empty: neither a stream file nor a JEDEC file");
  }
  const PortList list = list_ports();
  std::vector<std::string> ports = line.all_ports ? every_listed_port(list) : line.ports;
  // --serial alone: the port a single run would take, chosen by the
  // worker as a single run chooses it.
  const bool port_of_one_run = !line.all_ports && ports.empty();
  if (port_of_one_run) {
    ChosenPort chosen;
    std::string error;
    if (!choose_port(nullptr, chosen, error))
      return tell_trouble(line, error);
    ports.push_back(chosen.name);
  }
  if (ports.empty()) {
    std::string message = "--ports=all: no port found";
    for (const std::string& note : list.notes)
      message += "; " + note;
    return tell_trouble(line, message);
  }
  if (!port_of_one_run && !ports_parsed(line, ports))
    return kTrouble;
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

  const bool progress = options.verbosity != Verbosity::quiet && on_terminal();
  Tray tray{line,
            {},
            std::vector<WorkerProcess>(ports.size()),
            {},
            ProgressBlock(progress),
            {},
            port_of_one_run,
            has_design ? &design : nullptr};
  for (const std::string& port : ports) {
    DeviceResult device;
    device.port = port;
    device.ues = options.ues_given ? ues_kept(options.ues) : "";
    tray.devices.push_back(device);
    tray.shown.push_back({port, "starting", true});
  }
  // The UES each device holds, told once for them all.
  const std::string cut =
      options.ues_given && line.serial.empty() ? ues_cut_warning(options.ues) : "";
  if (!cut.empty() && options.verbosity != Verbosity::quiet)
    write_error_line("tarnik: warning: " + cut);
  SerialRange numbers;
  if (!line.serial.empty()) {
    std::string error;
    if (!take_numbers(line.serial, options.ues, tray.devices, numbers, error))
      return tell_trouble(line, error);
  }

  if (!port_of_one_run && !ports_readied(line, ports)) {
    std::string error;
    bool given_back = false;
    if (!line.serial.empty() &&
        !give_back_serial_numbers(line.serial, numbers, numbers.first, given_back, error))
      write_error_line("tarnik: " + error);
    return kTrouble;
  }

  // The signals wait until the workers are told of them.
  TraySignals signals;
  tray.signals = &signals;
  start_workers(tray, signals, executable, progress);
  tray.block.draw(tray.shown);
  follow_workers(
      tray.workers, signals,
      {[&](std::size_t index, const std::string& text) { take_error_line(tray, index, text); },
       [&](std::size_t index) { worker_ended(tray, index); }});
  tray.block.clear();

  int code = tray_exit_code(tray.devices, signals.first());
  if (!line.serial.empty()) {
    std::string error;
    if (!give_back_numbers(line.serial, numbers, tray.devices, error))
      write_error_line("tarnik: " + error);
    for (const DeviceResult& device : tray.devices) {
      if (waits_for_give_back(tray, device))
        device_result_final(tray, device);
    }
  }
  if (options.json) {
    tray.output.line(tray_json({options.command, options.file, line.serial, code, signals.first()},
                               tray.devices));
  } else if (options.verbosity != Verbosity::quiet) {
    tray.output.line(summary_text(options.command, tray.devices));
  }
  if (tray.output.failed() && code < kTrouble)
    code = kTrouble;
  signals.end_as_signalled(tray.output.reader_gone());
  return code;
}
