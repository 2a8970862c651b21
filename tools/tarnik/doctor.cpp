// tarnik doctor: what stands between this machine and a TARNIK, checked in
// the order a connection is made (drivers, the device node's permission,
// the adapter, then the lines with the device on them), stopping at the
// first thing wrong with what is wrong and what to do. It only reads and
// shifts: the id, the row register's echo and the rows, never an erase or
// a program cycle.
#include <cstdint>
#include <string>
#include <vector>

#include "device_commands.h"
#include "error_line.h"
#include "library_console.h"
#include "pin_rate.h"
#include "platform.h"
#include "program_ports.h"
#include "stream_file.h"
#include "tarnik.h"
#include "trk_fuse_layout.h"

namespace {

constexpr int kIdReads = 5;

// The rates tried, fastest first, when the lines read unsteadily or wrong
// at the run's rate: each a tenth of the one before.
constexpr std::uint32_t kLowerRates[] = {100000, 10000, 1000};

constexpr char kSteadyRemedy[] =
    "connect the board's ground to the adapter's, shorten the wires and keep them away from "
    "other cables";

// "1 M", "100 k": a rate as the end line says it.
std::string rate_words(std::uint32_t rate) {
  std::string text = pin_rate_text(rate);
  if (!text.empty() && (text.back() == 'k' || text.back() == 'M'))
    text.insert(text.size() - 1, " ");
  return text;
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

// The bits in which two stream images differ.
int differing_bits(const std::uint8_t* a, const std::uint8_t* b) {
  int count = 0;
  for (int i = 0; i < TRK_STREAM_BYTES; ++i)
    count += __builtin_popcount(static_cast<unsigned>(a[i] ^ b[i]));
  return count;
}

// What the lines gave at one rate, in the order it was read; a step is
// left out once one before it went wrong.
enum class Verdict {
  steady,          // every read a TARNIK's, the echo whole, the two reads alike
  stuck_high,      // every id 255
  stuck_low,       // every id 0
  other_id,        // one id every time, not a TARNIK's
  unsteady_id,     // the id changed between reads
  echo_wrong,      // bits shifted through the row register came back wrong
  unsteady_reads,  // the device read twice gave two images
};

struct Reading {
  std::uint32_t rate = kPinRateMax;
  std::vector<int> ids;
  int echo_wrong = 0;
  int differing = 0;
  int id_in_read = -1;  // the id that the echo or a read found instead of 8
  bool secured = false;
  Verdict verdict = Verdict::steady;
};

// A verdict the rate may be behind, which a lower rate may cure.
bool rate_may_cure(Verdict verdict) {
  return verdict == Verdict::other_id || verdict == Verdict::unsteady_id ||
         verdict == Verdict::echo_wrong || verdict == Verdict::unsteady_reads;
}

// The lines read through `device` at the rate the port was opened with;
// without `whole` the ids and the echo only, which tell lines that can't
// keep up in far fewer line states than two reads of the device.
Reading read_lines(Run& run, TRK_STRUCT* device, std::uint32_t rate, bool whole) {
  Reading reading;
  reading.rate = rate;
  begin_step(run, "id");
  for (int i = 0; i < kIdReads; ++i)
    reading.ids.push_back(TRK_GET_ID(device));
  const std::vector<int>& ids = reading.ids;
  if (all_are(ids, 255)) {
    reading.verdict = Verdict::stuck_high;
  } else if (all_are(ids, 0)) {
    reading.verdict = Verdict::stuck_low;
  } else if (!all_are(ids, ids.front())) {
    reading.verdict = Verdict::unsteady_id;
  } else if (ids.front() != TRK_DEVICE_ID) {
    reading.verdict = Verdict::other_id;
  }
  if (reading.verdict != Verdict::steady)
    return reading;

  begin_step(run, "echo");
  const std::int16_t echo = TRK_ROW_REGISTER_ECHO(device);
  if (echo == TRK_WRONG_DEVICE) {
    take_library_lines();
    reading.id_in_read = TRK_FOUND_ID;
    reading.verdict = Verdict::unsteady_id;
    return reading;
  }
  reading.echo_wrong = echo;
  if (echo != 0)
    reading.verdict = Verdict::echo_wrong;
  if (echo != 0 || !whole)
    return reading;

  // Two reads, as `tarnik id` makes one: whether the device reads as
  // secured, and whether the rows read the same both times, as five ids
  // may not show a line that reads wrong only now and then.
  begin_step(run, "read");
  std::vector<std::uint8_t> first;
  for (int pass = 0; pass < 2; ++pass) {
    if (TRK_READ(device) == TRK_WRONG_DEVICE) {
      take_library_lines();
      reading.id_in_read = TRK_FOUND_ID;
      reading.verdict = Verdict::unsteady_id;
      return reading;
    }
    if (pass == 0)
      first.assign(device->stream, device->stream + TRK_STREAM_BYTES);
  }
  reading.differing = differing_bits(first.data(), device->stream);
  if (reading.differing != 0)
    reading.verdict = Verdict::unsteady_reads;
  reading.secured = image_has_no_design(device);
  return reading;
}

// What the reading at the run's rate found wrong, in words: the check's
// name and what is wrong.
struct Finding {
  const char* name;
  std::string found;
};

Finding finding_of(const Run& run, const Reading& reading) {
  const std::string on = port_words(run);
  const std::string reads =
      "the id read " + std::to_string(kIdReads) + " times on " + on + ": " + listed(reading.ids);
  switch (reading.verdict) {
    case Verdict::stuck_high:
      return {"sdo stuck high", reads +
                                    ": SDO stays high (no power on the board, SDO not wired, or "
                                    "no device on the lines)"};
    case Verdict::stuck_low:
      return {"sdo stuck low", reads +
                                   ": SDO stays low (SDO shorted to ground, or the board "
                                   "unpowered with a pull-down on SDO)"};
    case Verdict::other_id:
      return {"not a TARNIK", reads + ": not a TARNIK's " + std::to_string(TRK_DEVICE_ID) +
                                  " (another device, or SDI and SCLK swapped)"};
    case Verdict::unsteady_id:
      if (reading.id_in_read >= 0)
        return {"id unsteady", "the id read " + std::to_string(reading.id_in_read) + " on " + on +
                                   " after five reads of 8: the id changes between reads "
                                   "(noise, long wires or a missing ground)"};
      return {"id unsteady",
              reads + ": the id changes between reads (noise, long wires or a missing ground)"};
    case Verdict::echo_wrong:
      return {"echo", "the id reads 8 on " + on + ", but " + std::to_string(reading.echo_wrong) +
                          " of " + std::to_string(TRK_ECHO_BITS) +
                          " bits shifted through the device came back wrong at " +
                          rate_words(reading.rate) +
                          " line states a second (lines that can't keep up: long wires, a slow "
                          "level shifter; or noise)"};
    case Verdict::unsteady_reads:
      return {"reads unsteady", "the device read twice on " + on + " gave " +
                                    std::to_string(reading.differing) +
                                    " bits that differ: SDO reads wrong now and then (noise, "
                                    "long wires or a missing ground)"};
    case Verdict::steady:
      break;
  }
  return {"", ""};
}

// What to do about it when no lower rate was tried or cured it.
std::string remedy_of(Verdict verdict) {
  switch (verdict) {
    case Verdict::stuck_high:
      return "";  // says where: made by the caller
    case Verdict::stuck_low:
      return "check the board's power and the SDO wire for a short to ground";
    case Verdict::other_id:
      return "check that the device is a TARNIK and that SDI and SCLK are not swapped";
    case Verdict::echo_wrong:
      return std::string(kSteadyRemedy) + ", and check the level shifter if there is one";
    case Verdict::unsteady_id:
    case Verdict::unsteady_reads:
    case Verdict::steady:
      break;
  }
  return kSteadyRemedy;
}

// Ends the port's run between two rates, as every run ends: the lines
// parked, the port let go. False after the trouble was told.
bool end_attempt(Run& run, int* code) {
  const RunEnd end = end_run();
  if (!end.message.empty())
    write_error_line(end.message);
  if (end.signal != 0)
    run.signal = end.signal;
  if (!end.intact || end.signal != 0) {
    run.outcome.result = "trouble";
    run.outcome.error = end.message;
    *code = finish(run, kTrouble);
    return false;
  }
  return true;
}

void add_reading(Run& run, const Reading& reading) {
  JsonObject tried;
  tried.add("pin_rate", static_cast<long>(reading.rate));
  tried.add("ids", reading.ids);
  tried.add("steady", reading.verdict == Verdict::steady);
  run.outcome.readings.push_back(tried);
}

// The lines at the run's rate were not right: the lower rates tried in
// turn, and the diagnosis told.
int diagnose_lines(Run& run, const Reading& at_rate) {
  const Finding finding = finding_of(run, at_rate);
  if (at_rate.verdict == Verdict::stuck_high)
    return diagnosed(
        run, kFound, finding.name, finding.found,
        "check the board's power, the SDO wire and that the device sits on " + port_words(run));
  if (!rate_may_cure(at_rate.verdict))
    return diagnosed(run, kFound, finding.name, finding.found, remedy_of(at_rate.verdict));
  for (const std::uint32_t rate : kLowerRates) {
    if (rate >= at_rate.rate)
      continue;
    int code = kTrouble;
    if (!end_attempt(run, &code))
      return code;
    set_pin_rate(rate);
    Device device = new_device(run, true, &code);
    if (!device)
      return code;
    Reading slower;
    try {
      // Rows that read differently twice need two reads to be found steady.
      slower = read_lines(run, device.get(), rate, at_rate.verdict == Verdict::unsteady_reads);
    } catch (const RunStopped& stop) {
      if (stop.signal != 0)
        throw;
      // A rate the adapter can't give: the port's line says so, and the
      // next rate is tried.
      step_done(run, "pin rate " + pin_rate_text(rate), stop.message);
      continue;
    }
    add_reading(run, slower);
    step_done(run, "pin rate " + pin_rate_text(rate),
              slower.verdict == Verdict::steady ? "reads steadily" : "not steady either");
    if (slower.verdict == Verdict::steady) {
      run.outcome.steady_rate = rate;
      return diagnosed(
          run, kFound, finding.name, finding.found,
          "at " + rate_words(rate) +
              " line states a second it reads steadily: pass --pin-rate=" + pin_rate_text(rate) +
              " (" + kPinRateVariable + "=" + pin_rate_text(rate) + " for trk_prog and trk_read)");
    }
  }
  return diagnosed(run, kFound, finding.name, finding.found,
                   remedy_of(at_rate.verdict) + "; no lower pin rate down to " +
                       rate_words(kLowerRates[sizeof kLowerRates / sizeof kLowerRates[0] - 1]) +
                       " read steadily");
}

// The port's own line on why it could not be had, as what is wrong and
// what to do.
int port_not_had(Run& run, const RunStopped& stop) {
  run.held_elsewhere = stop.held_elsewhere;
  std::string message = stop.message;
  const std::string head = "tarnik: ";
  if (message.compare(0, head.size(), head) == 0)
    message.erase(0, head.size());
  const std::size_t split = message.find("; ");
  if (split == std::string::npos)
    return diagnosed(run, kTrouble, "open", message,
                     "man tarnik-ports says how each port is wired and chosen");
  return diagnosed(run, kTrouble, "open", message.substr(0, split), message.substr(split + 2));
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
  Reading reading;
  try {
    reading = read_lines(run, device.get(), run.pin_rate, true);
  } catch (const RunStopped& stop) {
    if (stop.signal != 0)
      throw;
    return port_not_had(run, stop);
  }
  const std::string opened = opened_port_words(run.port.number);
  if (!opened.empty())
    add_check(run, "opened", true, opened);
  add_reading(run, reading);
  run.outcome.ids = reading.ids;
  run.outcome.device_id = reading.id_in_read >= 0 ? reading.id_in_read : reading.ids.back();
  const bool id_steady = reading.id_in_read < 0 && (reading.verdict == Verdict::steady ||
                                                    reading.verdict == Verdict::echo_wrong ||
                                                    reading.verdict == Verdict::unsteady_reads);
  if (id_steady)
    add_check(run, "id", true,
              "the id read " + std::to_string(kIdReads) + " times on " + port_words(run) + ": " +
                  listed(reading.ids) + ", a TARNIK's");
  if (reading.verdict == Verdict::unsteady_reads || reading.verdict == Verdict::steady)
    add_check(run, "echo", true,
              std::to_string(TRK_ECHO_BITS) + " bits shifted through the device, every one back");
  if (reading.verdict != Verdict::steady)
    return diagnose_lines(run, reading);

  add_check(run, "reads", true, "the device read twice, the same both times");
  run.outcome.secured = reading.secured ? 1 : 0;
  add_check(run, "secured", true, reading.secured ? "every cell reads 0: secured" : "not secured");
  run.outcome.result = "ready";
  run.outcome.steady_rate = static_cast<long>(reading.rate);
  run.outcome.lines.push_back("the TARNIK on " + port_words(run) + " answers (id 8, " +
                              (reading.secured ? "secured" : "not secured") +
                              "), reading steadily at " + rate_words(reading.rate) +
                              " line states a second; ready");
  return finish(run, kDone);
}
