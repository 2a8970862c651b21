// The termination signals: the registered actions run once each, the last
// registered first, then the program ends by the signal itself; a signal
// that comes while the signals are held waits for the hold to end.
#include "termination_signals.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

int marks = -1;  // the child's end of the pipe its actions write to

// Each action writes the character its context points at.
void mark(int, void* context) {
  const char* what = static_cast<const char*>(context);
  (void)!write(marks, what, 1);
}

struct ChildEnd {
  std::string marks;  // what the child's actions and body wrote, in order
  int signal = 0;     // the signal that ended it, or 0
  int exit_code = -1;
};

// Runs `body` in a child process; what it wrote to the pipe, and how it ended.
ChildEnd run_child(const std::function<void()>& body) {
  int pipe_ends[2];
  EXPECT_EQ(pipe(pipe_ends), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_ends[0]);
    marks = pipe_ends[1];
    body();
    _exit(0);
  }
  close(pipe_ends[1]);
  ChildEnd end;
  char c;
  while (read(pipe_ends[0], &c, 1) == 1)
    end.marks.push_back(c);
  close(pipe_ends[0]);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  if (WIFSIGNALED(status))
    end.signal = WTERMSIG(status);
  if (WIFEXITED(status))
    end.exit_code = WEXITSTATUS(status);
  return end;
}

char a = 'a', b = 'b', c = 'c', body_mark = '.';

TEST(TerminationSignals, ActionsRunLastFirstThenTheSignalEndsTheProgram) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    const ChildEnd end = run_child([signal] {
      add_end_of_run_action(mark, &a);
      const int removed = add_end_of_run_action(mark, &b);
      add_end_of_run_action(mark, &c);
      remove_end_of_run_action(removed);
      raise(signal);
      mark(0, &body_mark);  // not reached
    });
    EXPECT_EQ(end.marks, "ca") << strsignal(signal);
    EXPECT_EQ(end.signal, signal) << "ended by the signal's own default action";
  }
}

// An action that raises a second signal does not run the actions again,
// and the program still ends by the first.
void raise_another(int, void*) {
  raise(SIGTERM);
  mark(0, &b);
}

TEST(TerminationSignals, ASecondSignalDuringTheActionsRunsNothingTwice) {
  const ChildEnd end = run_child([] {
    add_end_of_run_action(mark, &a);
    add_end_of_run_action(raise_another, nullptr);
    raise(SIGINT);
  });
  EXPECT_EQ(end.marks, "ba");
  EXPECT_EQ(end.signal, SIGINT);
}

TEST(TerminationSignals, ASignalWhileHeldActsWhenTheLastHoldEnds) {
  const ChildEnd end = run_child([] {
    add_end_of_run_action(mark, &a);
    {
      TerminationSignalsHeld outer;
      {
        TerminationSignalsHeld inner;
        raise(SIGHUP);
        mark(0, &body_mark);
      }
      mark(0, &body_mark);  // the outer hold still keeps it back
    }
    mark(0, &c);  // not reached
  });
  EXPECT_EQ(end.marks, "..a");
  EXPECT_EQ(end.signal, SIGHUP);
}

TEST(TerminationSignals, ASignalIgnoredAtTheStartStaysIgnored) {
  const ChildEnd end = run_child([] {
    signal(SIGHUP, SIG_IGN);  // as nohup leaves it
    add_end_of_run_action(mark, &a);
    raise(SIGHUP);
    mark(0, &body_mark);
  });
  EXPECT_EQ(end.marks, ".");
  EXPECT_EQ(end.exit_code, 0);
}

}  // namespace
