/*
 * Turns what a worker process left behind, its output text and wait status, into a DeviceResult,
 * and turns finished results into the tray's text lines, exit code and combined JSON.
 * worker_result and unstarted_result build the results; the functions after them only read these.
 * worker_result leaves the UES and the seconds unset, so its caller must fill them in before a
 * line or object is made. The summary and the JSON counts judge success by the numeric code, while
 * the result words only choose the phrasing. No state is kept between calls.
 */
#include "tray_results.h"

#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "quoted_text.h"

namespace {

// The JEDEC links where the architecture fuses and the UES fuses begin.
constexpr long kFirstArchLink = 5808;
constexpr long kFirstUesLink = 5828;

std::string success_word(const std::string& command) {
  if (command == "program")
    return "programmed";
  if (command == "verify")
    return "verified";
  if (command == "erase")
    return "erased";
  if (command == "blank-check")
    return "blank";
  // A command not named above falls through to this wording.
  return "answered as a TARNIK";
}

// The row a differing link lies in, as the verify lines name rows.
std::string where_it_differs(const std::vector<long>& links) {
  if (links.empty())
    return "";
  // Only the first link of the list is looked at. Below 5808 the remainder by 44 is the row: link
  // 50 gives row 6, and link 5807 gives row 43.
  const long link = links.front();
  if (link < kFirstArchLink)
    return " at row " + std::to_string(link % 44);
  if (link < kFirstUesLink)
    return " in the architecture bits";
  return " at row 44 (the UES)";
}

std::string failure_words(const DeviceResult& device) {
  if (device.result == "failed to verify")
    return "verify failed" + where_it_differs(device.differing_links);
  return device.result;
}

// The last line of `text` that is not empty.
std::string last_line(const std::string& text) {
  // Empty lines never replace the kept one, so line breaks after a worker's object do no harm.
  // Text without a filled line gives an empty string, which worker_result then finds to be no
  // object.
  std::string last;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    if (end > start)
      last = text.substr(start, end - start);
    start = end + 1;
  }
  return last;
}

// The object a device gets when its worker wrote none.
OrderedJson made_object(const std::string& command, const DeviceResult& device) {
  JsonObject json;
  json.add("command", command);
  json.add("result", device.result);
  json.add("exit_code", device.code);
  json.add("port", device.port);
  json.add_null("device_id");
  json.add("error", device.error);
  return json.value();
}

// `text`'s lines joined into one.
std::string one_line(const std::string& text) {
  std::string line;
  std::size_t start = 0;
  // Empty lines are dropped rather than joined, so "a", an empty line and "b" become "a; b".
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    if (end > start)
      line += (line.empty() ? "" : "; ") + text.substr(start, end - start);
    start = end + 1;
  }
  return line;
}

}  // namespace

DeviceResult worker_result(const std::string& command, const std::string& port,
                           const std::string& out, int status) {
  DeviceResult device;
  device.port = port;
  const bool exited = WIFEXITED(status);
  // With exceptions turned off, text that is not JSON gives a discarded value, which fails the
  // is_object test below instead of throwing.
  const OrderedJson object = OrderedJson::parse(last_line(out), nullptr, false);
  // The key is tested before it is read, because operator[] on a const object must not be given a
  // missing key.
  if (object.is_object() && object.contains("result") && object["result"].is_string()) {
    device.object = object;
    // worker_ended parks the port, and log_untold_device writes the log record, only when this
    // stays false.
    device.told_object = true;
    device.result = object["result"].get<std::string>();
    const auto code = object.find("exit_code");
    device.code = code != object.end() && code->is_number_integer() ? code->get<int>() : kTrouble;
    // The exit status can only raise the code: an object telling 0 from a worker that exits with 1
    // gives 1, while one telling 2 keeps its 2.
    if (exited && WEXITSTATUS(status) > device.code)
      device.code = WEXITSTATUS(status);
    const auto error = object.find("error");
    if (error != object.end() && error->is_string())
      device.error = error->get<std::string>();
    const auto id = object.find("device_id");
    // A null device_id still counts as told, with -1 as its value; id_told is what tells it from a
    // missing key.
    device.id_told = id != object.end();
    device.device_id = device.id_told && id->is_number_integer() ? id->get<long>() : -1;
    const auto links = object.find("differing_links");
    if (links != object.end() && links->is_array()) {
      for (const OrderedJson& link : *links) {
        if (link.is_number_integer())
          device.differing_links.push_back(link.get<long>());
      }
    }
    return device;
  }
  device.code = kTrouble;
  if (exited) {
    device.result = "trouble";
    device.error = "the worker ended with exit status " + std::to_string(WEXITSTATUS(status)) +
                   " and told no result";
  } else {
    const int number = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    device.result = "interrupted";
    // "killed", "terminated", "segmentation fault": the signal's words.
    device.error = strsignal(number);
    if (!device.error.empty())
      device.error[0] =
          static_cast<char>(std::tolower(static_cast<unsigned char>(device.error[0])));
  }
  // Made last, since it copies the result, code and error set above.
  device.object = made_object(command, device);
  return device;
}

DeviceResult unstarted_result(const std::string& command, const std::string& port,
                              const std::string& why) {
  DeviceResult device;
  device.port = port;
  device.result = "trouble";
  device.error = why;
  device.code = kTrouble;
  device.object = made_object(command, device);
  return device;
}

std::string end_line(const DeviceResult& device) {
  char time[32];
  std::snprintf(time, sizeof time, "%.2f s", device.seconds);
  std::string text = escaped_text(device.port, 60) + ": " + device.result;
  // A failed verify shows the place instead of the error text, and "not a TARNIK" stands alone.
  // Other failures show their error, joined into one line because a device gets exactly one.
  if (device.result == "failed to verify")
    text += where_it_differs(device.differing_links);
  else if (device.code != kDone && !device.error.empty() && device.result != "not a TARNIK")
    text += " (" + one_line(device.error) + ")";
  if (!device.ues.empty()) {
    text += ", UES " + escaped_text(device.ues);
    if (device.number_given_back)
      text += " (number given back)";
  }
  return text + ", " + time;
}

std::string summary_text(const std::string& command, const std::vector<DeviceResult>& devices) {
  int done = 0;
  std::string failed;
  int failures = 0;
  for (const DeviceResult& device : devices) {
    if (device.code == kDone) {
      ++done;
      continue;
    }
    // Each failure adds its port and a short reason, giving for example "2 programmed, 1 failed:
    // PORT verify failed at row 6".
    ++failures;
    failed +=
        (failed.empty() ? "" : "; ") + escaped_text(device.port, 60) + " " + failure_words(device);
  }
  std::string text = std::to_string(done) + " " + success_word(command);
  if (failures > 0)
    text += ", " + std::to_string(failures) + " failed: " + failed;
  return text;
}

// A signal outweighs every device's code: signal 15 gives 143. Otherwise each code is capped at
// kTrouble before the worst is taken, so 0, 5 and 1 give 2.
int tray_exit_code(const std::vector<DeviceResult>& devices, int signal) {
  if (signal != 0)
    return 128 + signal;
  int code = kDone;
  for (const DeviceResult& device : devices)
    code = std::max(code, std::min(device.code, kTrouble));
  return code;
}

std::string tray_json(const TrayTold& tray, const std::vector<DeviceResult>& devices) {
  OrderedJson objects = OrderedJson::array();
  int done = 0;
  for (const DeviceResult& device : devices) {
    JsonObject object;
    // The worker's own fields come first and in their order, followed by what only the tray knows.
    for (const auto& field : device.object.items())
      object.add(field.key(), field.value());
    if (device.ues.empty())
      object.add_null("ues");
    else
      object.add("ues", device.ues);
    if (!tray.serial.empty())
      object.add("number_given_back", device.number_given_back);
    object.add("seconds", device.seconds);
    objects.push_back(object.value());
    done += device.code == kDone ? 1 : 0;
  }
  JsonObject summary;
  summary.add("devices", static_cast<int>(devices.size()));
  summary.add("succeeded", done);
  summary.add("failed", static_cast<int>(devices.size()) - done);
  summary.add("text", summary_text(tray.command, devices));
  JsonObject json;
  json.add("command", tray.command);
  // The signal is tested first, since its exit code is not kDone either and would read as
  // "failed".
  json.add("result", tray.signal != 0 ? "interrupted" : tray.code == kDone ? "done" : "failed");
  json.add("exit_code", tray.code);
  if (!tray.file.empty())
    add_file_name(json, "file", tray.file);
  if (!tray.serial.empty())
    json.add("serial_file", tray.serial);
  json.add("devices", objects);
  json.add("summary", summary.value());
  return json.text();
}
