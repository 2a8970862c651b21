// tarnik doctor: what stands between this machine and a TARNIK, checked in
// the order a connection is made (drivers, the device node's permission,
// the adapter, then the lines with the device on them), stopping at the
// first thing wrong with what is wrong and what to do. It only reads: the
// id and the rows, never an erase or a program cycle.
#include <cstdint>
#include <string>
#include <vector>

#include "device_commands.h"
#include "error_line.h"
#include "library_console.h"
#include "platform.h"
#include "program_ports.h"
#include "stream_file.h"
#include "tarnik.h"
#include "trk_fuse_layout.h"

namespace {

constexpr int kIdReads = 5;

constexpr char kSteadyRemedy[] =
    "connect the board's ground to the adapter's, shorten the wires and keep them away from "
    "other cables";

// The bits in which two stream images differ.
int differing_bits(const std::uint8_t* a, const std::uint8_t* b) {
  int count = 0;
  for (int i = 0; i < TRK_STREAM_BYTES; ++i)
    count += __builtin_popcount(static_cast<unsigned>(a[i] ^ b[i]));
  return count;
}

// One check as --json gives it, and as -v tells a passed one.
void add_check(Run& run, const std::string& name, bool passed, const std::string& found,
               const std::string& remedy = "") {
  JsonObject check;
  check.add("check", name);
  check.add("verdict", passed ? "pass" : "fail");
  check.add("found", found);
  if (passed)
    check.add_null("remedy");
  else
    check.add("remedy", remedy);
  run.outcome.checks.push_back(check);
  if (passed)
    step_done(run, name, found);
}

// The first thing wrong: its check, then the two lines on the error
// stream, what is wrong and what to do; `code` as tarnik's other commands
// give it (kTrouble for what keeps any command from the port, kFound for
// what the device's lines show).
int diagnosed(Run& run, int code, const std::string& name, const std::string& found,
              const std::string& remedy) {
  add_check(run, name, false, found, remedy);
  write_error_line("tarnik: " + found);
  write_error_line("tarnik: " + remedy);
  run.outcome.result = name;
  run.outcome.error = found + "; " + remedy;
  return finish(run, code);
}

std::string listed(const std::vector<int>& ids) {
  std::string text;
  for (const int id : ids)
    text += (text.empty() ? "" : ", ") + std::to_string(id);
  return text;
}

bool all_are(const std::vector<int>& ids, int value) {
  for (const int id : ids) {
    if (id != value)
      return false;
  }
  return true;
}

// The id read kIdReads times on a descriptor of the run's port.
std::vector<int> read_ids(Run& run, TRK_STRUCT* device) {
  begin_step(run, "id");
  std::vector<int> ids;
  for (int i = 0; i < kIdReads; ++i)
    ids.push_back(TRK_GET_ID(device));
  const std::string opened = opened_port_words(run.port.number);
  if (!opened.empty())
    step_done(run, "opened", opened);
  return ids;
}

// What the five ids say of the lines: kDone when every read gave a
// TARNIK's id, else the diagnosis told.
int judge_ids(Run& run, const std::vector<int>& ids) {
  const std::string on = port_words(run);
  const std::string reads =
      "the id read " + std::to_string(kIdReads) + " times on " + on + ": " + listed(ids);
  run.outcome.ids = ids;
  run.outcome.device_id = ids.back();
  if (all_are(ids, 255))
    return diagnosed(run, kFound, "sdo stuck high",
                     reads +
                         ": SDO stays high (no power on the board, SDO not wired, or no "
                         "device on the lines)",
                     "check the board's power, the SDO wire and that the device sits on " + on);
  if (all_are(ids, 0))
    return diagnosed(run, kFound, "sdo stuck low",
                     reads +
                         ": SDO stays low (SDO shorted to ground, or the board unpowered "
                         "with a pull-down on SDO)",
                     "check the board's power and the SDO wire for a short to ground");
  if (!all_are(ids, ids.front()))
    return diagnosed(run, kFound, "id unsteady",
                     reads +
                         ": the id changes between reads (noise, long wires or a missing "
                         "ground)",
                     kSteadyRemedy);
  if (ids.front() != TRK_DEVICE_ID)
    return diagnosed(run, kFound, "not a TARNIK",
                     reads + ": not a TARNIK's " + std::to_string(TRK_DEVICE_ID) +
                         " (another device, or SDI and SCLK swapped)",
                     "check that the device is a TARNIK and that SDI and SCLK are not swapped");
  add_check(run, "id", true, reads + ", a TARNIK's");
  return kDone;
}

}  // namespace

int doctor_command(Run& run) {
  for (const CarrierCheck& check : check_port_carrier(run.port)) {
    if (!check.passed)
      return diagnosed(run, kTrouble, check.name, check.found, check.remedy);
    add_check(run, check.name, true, check.found);
  }

  int code = kTrouble;
  Device device = new_device(run, true, &code);
  if (!device)
    return code;
  std::vector<int> ids;
  try {
    ids = read_ids(run, device.get());
  } catch (const RunStopped& stop) {
    if (stop.signal != 0)
      throw;
    // The port could not be had: its own line says why and what to do.
    const std::size_t split = stop.message.find("; ");
    if (split == std::string::npos)
      return diagnosed(run, kTrouble, "open", stop.message,
                       "see man tarnik-ports for how each port is wired and chosen");
    run.held_elsewhere = stop.held_elsewhere;
    const std::string head = "tarnik: ";
    std::string found = stop.message.substr(0, split);
    if (found.compare(0, head.size(), head) == 0)
      found.erase(0, head.size());
    return diagnosed(run, kTrouble, "open", found, stop.message.substr(split + 2));
  }
  const int judged = judge_ids(run, ids);
  if (judged != kDone)
    return judged;

  // Two reads, as `tarnik id` makes one: whether the device reads as
  // secured, and whether the rows read the same both times, as the id
  // read five times may not show a line that reads wrong only now and then.
  begin_step(run, "read");
  std::vector<std::uint8_t> first;
  for (int pass = 0; pass < 2; ++pass) {
    if (TRK_READ(device.get()) == TRK_WRONG_DEVICE) {
      take_library_lines();
      run.outcome.device_id = TRK_FOUND_ID;
      return diagnosed(run, kFound, "id unsteady",
                       "the id read " + std::to_string(TRK_FOUND_ID) + " as the rows were read " +
                           "on " + port_words(run) + ": the id changes between reads (noise, " +
                           "long wires or a missing ground)",
                       kSteadyRemedy);
    }
    if (pass == 0)
      first.assign(device->stream, device->stream + TRK_STREAM_BYTES);
  }
  const int differing = differing_bits(first.data(), device->stream);
  if (differing != 0)
    return diagnosed(run, kFound, "reads unsteady",
                     "the device read twice on " + port_words(run) + " gave " +
                         std::to_string(differing) +
                         " bits that differ: SDO reads wrong now and then (noise, long wires or "
                         "a missing ground)",
                     kSteadyRemedy);
  add_check(run, "reads", true, "the device read twice, the same both times");
  const bool secured = image_has_no_design(device.get());
  run.outcome.secured = secured ? 1 : 0;
  add_check(run, "secured", true, secured ? "every cell reads 0: secured" : "not secured");
  run.outcome.result = "ready";
  run.outcome.lines.push_back("the TARNIK on " + port_words(run) + " answers (id 8, " +
                              (secured ? "secured" : "not secured") +
                              "), reading steadily at 1 M line states a second; ready");
  return finish(run, kDone);
}
