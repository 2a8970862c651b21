/*
 * Collects the line states of one program run in memory and judges them only when the run closes.
 * `start` resets the per-run state, `lines` and `violations` add to it while the run is open and
 * are ignored otherwise, and `end` passes the collected states through four checks that push fault
 * texts into a shared vector. An empty vector gives one ok line, otherwise each fault gives a
 * FAILED line. Times are unsigned, so the code clamps them where a later subtraction could wrap.
 */
#include "far_runs.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace far_runs {

namespace {

std::string microseconds(Nanos ns) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f us", static_cast<double>(ns) / 1000.0);
  return text;
}

}  // namespace

Nanos shortest_claimed(const std::string& command, Nanos full_rate_ns) {
  // The option is tried before the environment word, so it wins when a command holds both. Only
  // the first occurrence of each key is looked at, and it must begin the command or follow a
  // space.
  for (const char* key : {"--pin-rate=", "TARNIK_PIN_RATE="}) {
    std::size_t at = command.find(key);
    if (at == std::string::npos || (at > 0 && command[at - 1] != ' '))
      continue;
    at += std::char_traits<char>::length(key);
    std::size_t end = at;
    std::uint64_t rate = 0;
    // Stopping once the rate reaches 1000000000 keeps it below 10^10, so the multiplication by a
    // million below still fits in 64 bits. Digits left unread then fail the end-of-word test, and
    // the full rate applies.
    while (end < command.size() && command[end] >= '0' && command[end] <= '9' && rate < 1000000000u)
      rate = rate * 10 + static_cast<std::uint64_t>(command[end++] - '0');
    if (end < command.size() && (command[end] == 'k' || command[end] == 'K')) {
      rate *= 1000u;
      ++end;
    } else if (end < command.size() && command[end] == 'M') {
      rate *= 1000000u;
      ++end;
    }
    if (end == at || rate == 0 || (end < command.size() && command[end] != ' '))
      return full_rate_ns;
    // Rounds up: 3k gives (1000000000 + 2999) / 3000 = 333334. The result is at least 1 however
    // high the rate, so a rate asked for never becomes the 0 that turns the check off.
    return (1000000000u + rate - 1) / rate;
  }
  return full_rate_ns;
}

std::string program_named(const std::string& dir) {
  std::ifstream in(dir + "/program");
  std::string name;
  if (!std::getline(in, name) || name.empty())
    return "(a program the test did not name)";
  return name;
}

std::string describe(Lines lines) {
  std::string text;
  const char* names[3] = {"sdi=", " sclk=", " mode="};
  for (int i = 0; i < 3; ++i) {
    text += names[i];
    text += (lines.driven >> i) & 1 ? ((lines.levels >> i) & 1 ? '1' : '0') : '-';
  }
  return text;
}

Runs::Runs(std::string record, std::string open_marker)
    : record_(std::move(record)), open_marker_(std::move(open_marker)) {}

void Runs::start(const std::string& program, Nanos t, std::uint32_t violations_so_far,
                 Nanos full_rate_ns) {
  // Closes the open run first, while its states, program name and violation count are still there
  // for its record.
  if (running_)
    end(t, Ending::never);
  running_ = true;
  program_ = program;
  started_at_ = t;
  ended_at_ = t;
  allowed_ns_ = shortest_claimed(program, full_rate_ns);
  states_.clear();
  // The temporary stream is closed at the end of this statement, so the marker can be read while
  // the run goes on.
  if (!open_marker_.empty())
    std::ofstream(open_marker_, std::ios::trunc) << program << "\n";
  violations_base_ = violations_so_far;
  violations_ = 0;
  first_violation_at_ = 0;
}

void Runs::lines(Lines now, Nanos t, bool inherited) {
  if (!running_)
    return;
  // A time before the start is moved up to it, as `around` subtracts `started_at_` from it.
  t = std::max(t, started_at_);
  // Equality ignores the levels of undriven lines, so such a change adds no state. A repeated
  // state keeps its first time and its `inherited` flag, even if the program itself drives the
  // same levels again.
  if (!states_.empty() && states_.back().lines == now)
    return;
  states_.push_back({now, t, inherited});
}

void Runs::violations(std::uint32_t total) {
  if (!running_ || total < violations_base_)
    return;
  const std::uint32_t in_run = total - violations_base_;
  // The violation is put down to the latest state recorded, so `lines` has to be called before
  // `violations` for the same change. Later increases raise the count but leave this index alone.
  if (in_run > 0 && violations_ == 0)
    first_violation_at_ = states_.empty() ? 0 : states_.size() - 1;
  violations_ = in_run;
}

// Four states before the one at `index` and four after, each with its
// time from the run's start and how long it lasted.
std::string Runs::around(std::size_t index) const {
  std::string text;
  const std::size_t from = index >= 4 ? index - 4 : 0;
  const std::size_t to = std::min(states_.size(), index + 5);
  for (std::size_t i = from; i < to; ++i) {
    // The last state has no successor and lasts until `ended_at_`, which `end` must therefore set
    // before it runs the checks.
    const Nanos next = i + 1 < states_.size() ? states_[i + 1].at : ended_at_;
    text += "\n    ";
    text += i == index ? "> " : "  ";
    text += "#" + std::to_string(i) + " at " + microseconds(states_[i].at - started_at_) + ", " +
            describe(states_[i].lines) + " for " + microseconds(next - states_[i].at);
    if (states_[i].inherited)
      text += " (left by the one before)";
  }
  return text;
}

// From the program's first change on, nothing but the parked state (or a
// line not yet driven) before the protocol's first state.
void Runs::check_take(std::vector<std::string>& faults) const {
  for (std::size_t i = 0; i < states_.size(); ++i) {
    const State& s = states_[i];
    // Masking with `driven` skips states with nothing driven high, whether parked or partly
    // driven. The first state that gets past this decides the check, and later ones are not looked
    // at.
    if (s.inherited || (s.lines.levels & s.lines.driven) == 0)
      continue;
    if (s.lines != kFirstProtocolState)
      faults.push_back("the take: " + describe(s.lines) + " before the protocol's first state (" +
                       describe(kFirstProtocolState) +
                       "); only the parked lines may come first:" + around(i));
    return;
  }
}

// Every state with all three lines driven lasts at least the rate's share.
void Runs::check_shortest(std::vector<std::string>& faults, Nanos& seen) const {
  // The size stands for "none found yet".
  std::size_t shortest = states_.size();
  for (std::size_t i = 0; i + 1 < states_.size(); ++i) {
    // Both the state and its successor must have all three lines driven. The final park before the
    // let-go is thus not measured, nor are the steps of a take made line by line.
    if (states_[i].inherited || states_[i].lines.driven != kAllThree ||
        states_[i + 1].lines.driven != kAllThree)
      continue;
    if (shortest == states_.size() ||
        states_[i + 1].at - states_[i].at < states_[shortest + 1].at - states_[shortest].at)
      shortest = i;
  }
  if (shortest == states_.size())
    return;
  const Nanos held = states_[shortest + 1].at - states_[shortest].at;
  // Reported even when the limit is 0, so that the ok record can still name the shortest state.
  seen = held;
  if (allowed_ns_ != 0 && held < allowed_ns_)
    faults.push_back("the pin rate: a line state of " + microseconds(held) + ", shorter than the " +
                     microseconds(allowed_ns_) + " the rate claimed allows:" + around(shortest));
}

void Runs::check_violations(std::vector<std::string>& faults) const {
  if (violations_ == 0)
    return;
  faults.push_back("timing: the board saw " + std::to_string(violations_) +
                   " timing violation(s) (a clock edge while the device was busy), the first "
                   "in state #" +
                   std::to_string(first_violation_at_) + ":" + around(first_violation_at_));
}

// From the last state with all three lines driven: parked low, then let
// go, nothing driven high after.
void Runs::check_end(Ending ending, std::vector<std::string>& faults) const {
  // A program that never changed a line (it failed before it took the
  // port) has nothing to let go.
  const bool changed_any =
      std::any_of(states_.begin(), states_.end(), [](const State& s) { return !s.inherited; });
  if (ending == Ending::unplugged || !changed_any)
    return;
  // A take the kernel refused (a line held elsewhere) may leave a line as
  // the kernel set it up: only nothing high counts, as the take's check
  // already holds.
  const bool took_all = std::any_of(states_.begin(), states_.end(),
                                    [](const State& s) { return s.lines.driven == kAllThree; });
  if (!took_all)
    return;
  // Cannot wrap: `took_all` means there is at least one state.
  const std::size_t last = states_.size() - 1;
  if (ending == Ending::never) {
    faults.push_back("the end: the run never let the lines go; the last states:" + around(last));
    return;
  }
  std::size_t driven = states_.size();
  for (std::size_t i = states_.size(); i-- > 0;) {
    if (states_[i].lines.driven == kAllThree) {
      driven = i;
      break;
    }
  }
  if (driven != states_.size() && states_[driven].lines != kParked) {
    faults.push_back("the end: " + describe(states_[driven].lines) +
                     " as the lines were let go, not parked low (" + describe(kParked) +
                     ") first:" + around(driven));
    return;
  }
  // Starts at the park itself, which has nothing high. A following state with only SCLK driven,
  // and high, gives 2 & 2 and is a fault.
  for (std::size_t i = driven == states_.size() ? 0 : driven; i < states_.size(); ++i) {
    if ((states_[i].lines.levels & states_[i].lines.driven) != 0) {
      faults.push_back("the end: " + describe(states_[i].lines) + " after the park:" + around(i));
      return;
    }
  }
  if (states_[last].lines.driven != 0)
    faults.push_back("the end: the lines were left driven (" + describe(states_[last].lines) +
                     "), not let go:" + around(last));
}

void Runs::end(Nanos t, Ending ending) {
  if (!running_)
    return;
  running_ = false;
  // Not earlier than the last state, so that its duration in `around` cannot go below zero and
  // wrap.
  ended_at_ = std::max(t, states_.empty() ? started_at_ : states_.back().at);
  ++runs_;
  std::vector<std::string> faults;
  Nanos shortest = 0;
  check_take(faults);
  check_shortest(faults, shortest);
  check_violations(faults);
  check_end(ending, faults);

  const std::string lead = "run " + std::to_string(runs_) + " '" + program_ + "': ";
  std::string text;
  if (faults.empty()) {
    text = lead + "ok: " + std::to_string(states_.size()) + " line states";
    if (shortest != 0 && allowed_ns_ != 0)
      text += ", the shortest " + microseconds(shortest) + " (" + microseconds(allowed_ns_) +
              " allowed)";
    else if (shortest != 0)
      text += ", the shortest " + microseconds(shortest) +
              " (at the full rate the port's own access time paces it)";
    const bool changed_any =
        std::any_of(states_.begin(), states_.end(), [](const State& s) { return !s.inherited; });
    const bool took_all = std::any_of(states_.begin(), states_.end(),
                                      [](const State& s) { return s.lines.driven == kAllThree; });
    if (ending == Ending::unplugged)
      text += ", ended unplugged (the lines dead)";
    else if (changed_any && !took_all)
      text += ", never all three lines driven: its request was refused";
    else if (changed_any)
      text += ", taken parked, no timing violation, parked then let go";
    else
      text += ", none of them its own: it never took the lines";
    text += "\n";
  } else {
    // Counted once per run, however many checks failed.
    ++failed_runs_;
    for (const std::string& fault : faults)
      text += lead + "FAILED: " + fault + "\n";
  }
  // The record is written and closed before the marker is removed, so whoever sees the marker gone
  // can already read the result.
  std::ofstream(record_, std::ios::app) << text;
  if (!open_marker_.empty())
    std::remove(open_marker_.c_str());
  states_.clear();
  states_.shrink_to_fit();
}

}  // namespace far_runs
