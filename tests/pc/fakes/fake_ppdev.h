// A fake ppdev in place of the system's open, ioctl and close: device files
// (by the path the back end opens) with a virtual TARNIK on their lines, on
// the real clock. Anything not faked goes to the system.
#ifndef TARNIK_TESTS_FAKE_PPDEV_H
#define TARNIK_TESTS_FAKE_PPDEV_H

#include <cerrno>
#include <map>
#include <string>
#include <vector>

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

  // Every ioctl request, in order, and the descriptors still open.
  std::vector<unsigned long> requests;
  int open_descriptors() const { return static_cast<int>(open_.size()); }
  long transfers() const { return transfers_; }

 private:
  struct Port {
    sim::TarnikBoard* board;
    int refused_with = 0;
  };
  static int fake_open(const char* path, int flags);
  static int fake_ioctl(int fd, unsigned long request, void* argument);
  static int fake_close(int fd);

  std::map<std::string, Port> ports_;
  std::map<int, sim::TarnikBoard*> open_;
  std::map<unsigned long, int> refused_requests_;
  long fail_after_ = -1;
  long transfers_ = 0;
  int next_fd_ = 1000;
};

}  // namespace fake

#endif
