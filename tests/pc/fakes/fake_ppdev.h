// A fake ppdev in place of the system's open, ioctl and close: device files
// (by the path the back end opens) with a virtual TARNIK on their lines, on
// the real clock. Anything not faked goes to the system.
#ifndef TARNIK_TESTS_FAKE_PPDEV_H
#define TARNIK_TESTS_FAKE_PPDEV_H

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "ppdev_model.h"
#include "sim/board.h"

namespace fake {

class FakePpdev {
 public:
  FakePpdev();   // installs itself
  ~FakePpdev();  // puts the system's calls back
  FakePpdev(const FakePpdev&) = delete;
  FakePpdev& operator=(const FakePpdev&) = delete;

  // A port whose device file is `path`, with `board` on its lines.
  void add_port(const std::string& path, sim::TarnikBoard* board);
  // Opening `path` fails with `error_number`; or the ioctl `request` does.
  void refuse_open(const std::string& path, int error_number);
  void refuse_request(unsigned long request, int error_number);
  // Data writes and status reads after the first `transfers` fail with EIO.
  void fail_after(long transfers) { fail_after_ = transfers; }

  // What the port at `path` drives on its data lines, and whether they are
  // driven at all (PPDATADIR forward) or let go (reverse), as the program
  // left them.
  struct Lines {
    unsigned char data = 0;
    bool driven = true;
  };
  Lines lines(const std::string& path) const {
    const PpdevPort& port = ports_.at(path).port;
    return {port.data, !port.reverse};
  }
  // Each PPRELEASE then says on the error stream how the lines are let
  // go, for a death test to see: "fake ppdev: let go with data 0xNN
  // forward|reverse".
  void report_release() { report_release_ = true; }
  // PPRDATA reads this instead of what was written: a data line stuck high.
  void stick_data_bits(unsigned char bits) { stuck_bits_ = bits; }

  // Every ioctl request, in order, and the descriptors still open.
  std::vector<unsigned long> requests;
  int open_descriptors() const { return static_cast<int>(open_.size()); }
  long transfers() const { return transfers_; }

 private:
  struct Port {
    sim::TarnikBoard* board;
    int refused_with = 0;
    PpdevPort port;
  };
  static int fake_open(const char* path, int flags);
  static int fake_ioctl(int fd, unsigned long request, void* argument);
  static int fake_close(int fd);

  std::map<std::string, Port> ports_;
  std::map<int, Port*> open_;
  std::map<unsigned long, int> refused_requests_;
  long fail_after_ = -1;
  unsigned char stuck_bits_ = 0;
  bool report_release_ = false;
  long transfers_ = 0;
  int next_fd_ = 1000;
};

}  // namespace fake

#endif
