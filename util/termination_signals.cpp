// The one handler of SIGINT, SIGTERM, SIGHUP and SIGPIPE: run the end-of-run
// actions, then end by the signal.
#include "termination_signals.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

volatile std::sig_atomic_t TerminationSignalsHeld::termination_signals_held = 0;
volatile std::sig_atomic_t TerminationSignalsHeld::termination_signal_kept_back = 0;
volatile std::sig_atomic_t TerminationSignalsHeld::termination_signals_deferred = 0;

namespace {

// SIGPIPE too: a reader of standard output that went away must not leave
// the lines driven and the board unwritten.
constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr int kSlots = 16;

// Written only by the main program, read by the handler: each field is
// volatile, and an action is published only after its context.
struct Slot {
  EndOfRunAction volatile action = nullptr;
  void* volatile context = nullptr;
  volatile unsigned long order = 0;  // registration order: the last runs first
};

Slot slots[kSlots];
unsigned long registrations = 0;
bool handlers_installed = false;

sigset_t termination_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kTerminationSignals)
    sigaddset(&set, signal);
  return set;
}

// Runs every registered action once, the last registered first; the
// signals are blocked by then, so nothing re-enters.
void run_actions(int signal) {
  for (;;) {
    int last = -1;
    for (int i = 0; i < kSlots; ++i) {
      if (slots[i].action != nullptr && (last < 0 || slots[i].order > slots[last].order))
        last = i;
    }
    if (last < 0)
      return;
    const EndOfRunAction action = slots[last].action;
    slots[last].action = nullptr;
    action(signal, slots[last].context);
  }
}

[[noreturn]] void end_by(int signal) {
  run_actions(signal);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal, &default_action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
  // Not reached: the default action of all three ends the process.
  _exit(128 + signal);
}

void on_termination_signal(int signal) {
  const int saved_errno = errno;
  // Held or deferred: recorded, the first one only, so that a second
  // signal while the run ends does not undo the end.
  if (TerminationSignalsHeld::termination_signals_held > 0 ||
      TerminationSignalsHeld::termination_signals_deferred != 0) {
    if (TerminationSignalsHeld::termination_signal_kept_back == 0)
      TerminationSignalsHeld::termination_signal_kept_back = signal;
    errno = saved_errno;
    return;
  }
  end_by(signal);
}

void install_handlers() {
  handlers_installed = true;
  struct sigaction handler {};
  handler.sa_handler = on_termination_signal;
  handler.sa_mask = termination_signal_set();
  // No SA_RESTART: a write blocked on a pipe or FIFO while the run holds a
  // port (a pin trace nobody reads) returns, so that the next access can
  // act on the signal. Outside a run the handler ends the program itself,
  // and a hold never spans a call that blocks.
  handler.sa_flags = 0;
  for (const int signal : kTerminationSignals) {
    struct sigaction before {};
    if (sigaction(signal, nullptr, &before) != 0)
      continue;
    // Ignored by whoever started us (nohup, a background job): that stays.
    if (before.sa_handler == SIG_IGN)
      continue;
    sigaction(signal, &handler, nullptr);
  }
}

}  // namespace

void TerminationSignalsHeld::end_by_kept_back_signal() {
  const sigset_t set = termination_signal_set();
  sigprocmask(SIG_BLOCK, &set, nullptr);
  end_by(termination_signal_kept_back);
}

void defer_termination_signals(bool on) {
  if (on && !handlers_installed) {
    TerminationSignalsHeld held;
    install_handlers();
  }
  TerminationSignalsHeld::termination_signals_deferred = on ? 1 : 0;
}

int stop_deferring_termination_signals() {
  TerminationSignalsHeld::termination_signals_deferred = 0;
  // One that came just before is seen here; one after acts at once.
  const int signal = TerminationSignalsHeld::termination_signal_kept_back;
  if (signal != 0)
    TerminationSignalsHeld::termination_signals_deferred = 1;
  return signal;
}

void end_by_termination_signal(int signal) {
  const sigset_t set = termination_signal_set();
  sigprocmask(SIG_BLOCK, &set, nullptr);
  end_by(signal);
}

int add_end_of_run_action(EndOfRunAction action, void* context) {
  TerminationSignalsHeld held;
  if (!handlers_installed)
    install_handlers();
  for (Slot& slot : slots) {
    if (slot.action == nullptr) {
      slot.context = context;
      slot.order = ++registrations;
      slot.action = action;
      return static_cast<int>(&slot - slots);
    }
  }
  return -1;
}

void remove_end_of_run_action(int handle) {
  if (handle < 0 || handle >= kSlots)
    return;
  TerminationSignalsHeld held;
  slots[handle].action = nullptr;
}
