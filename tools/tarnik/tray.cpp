#include "tray.h"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "device_log.h"
#include "error_line.h"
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
};

std::vector<std::string> worker_arguments(const TrayLine& line, const DeviceResult& device,
                                          bool progress) {
  const Options& o = line.options;
  std::vector<std::string> args = {"tarnik", o.command, "--port=" + device.port, "--json"};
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
  args.emplace_back("--");
  if (!o.file.empty())
    args.push_back(o.file);
  return args;
}

int tell_trouble(const TrayLine& line, const std::string& message) {
  write_error_line("tarnik: " + message);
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

// A worker that ended without its object (killed, say) wrote no line of
// its own in --log: the tray writes the device's. A line that can't be
// written makes the device trouble.
void log_untold_device(const Options& options, DeviceResult& device) {
  if (device.told_by_worker || !device_log_open())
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
}

void worker_ended(Tray& tray, std::size_t index) {
  const WorkerProcess& worker = tray.workers[index];
  DeviceResult& device = tray.devices[index];
  DeviceResult told =
      worker_result(tray.line.options.command, device.port, worker.out_text, worker.status);
  told.ues = device.ues;
  told.seconds = worker.seconds;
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
  for (std::size_t i = 0; i < tray.devices.size(); ++i) {
    if (start_worker(executable, worker_arguments(tray.line, tray.devices[i], progress), -1,
                     signals, tray.workers[i]))
      continue;
    const std::string why = std::string("cannot start a worker: ") + std::strerror(errno);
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

}  // namespace

bool tray_asked(const TrayLine& line) {
  return line.ports.size() > 1 || line.all_ports || !line.serial.empty();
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

  const bool progress = options.verbosity != Verbosity::quiet && on_terminal();
  Tray tray{line, {}, std::vector<WorkerProcess>(ports.size()), {}, ProgressBlock(progress), {}};
  for (const std::string& port : ports) {
    DeviceResult device;
    device.port = port;
    device.ues = options.ues_given ? options.ues : "";
    tray.devices.push_back(device);
    tray.shown.push_back({port, "starting", true});
  }
  SerialRange numbers;
  if (!line.serial.empty()) {
    std::string error;
    if (!take_numbers(line.serial, options.ues, tray.devices, numbers, error))
      return tell_trouble(line, error);
  }

  // The signals wait until the workers are told of them.
  TraySignals signals;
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
