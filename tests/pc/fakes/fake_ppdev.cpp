/*
 * Routes the back end's open, ioctl and close through static functions that look up the one
 * installed object. A known path yields a made-up descriptor tied to its port, whose model then
 * answers the ioctls.
 */
#include "fake_ppdev.h"

#include <linux/ppdev.h>
#include <sys/ioctl.h>

#include <cstdint>
#include <cstdio>

#include "pc/ppdev/ppdev_port.h"
#include "pc/real_time.h"

namespace fake {
namespace {

FakePpdev* installed = nullptr;

}  // namespace

FakePpdev::FakePpdev() {
  installed = this;
  pc::set_ppdev_calls({fake_open, fake_ioctl, fake_close});
}

FakePpdev::~FakePpdev() {
  // The system's calls go back first, as the fake ones dereference the installed pointer.
  pc::set_ppdev_calls(pc::system_ppdev_calls());
  installed = nullptr;
}

void FakePpdev::add_port(const std::string& path, sim::TarnikBoard* board) {
  // Replaces the whole entry, clearing an earlier refusal, so refuse_open has to follow add_port.
  ports_[path] = Port{board, 0, PpdevPort()};
}

void FakePpdev::refuse_open(const std::string& path, int error_number) {
  ports_[path].refused_with = error_number;
}

void FakePpdev::refuse_request(unsigned long request, int error_number) {
  refused_requests_[request] = error_number;
}

int FakePpdev::fake_open(const char* path, int flags) {
  const auto port = installed->ports_.find(path);
  if (port == installed->ports_.end())
    return pc::system_ppdev_calls().open(path, flags);
  if (port->second.refused_with != 0) {
    errno = port->second.refused_with;
    return -1;
  }
  const int fd = installed->next_fd_++;
  // Map entries don't move, so this pointer stays good when more ports are added.
  installed->open_[fd] = &port->second;
  return fd;
}

int FakePpdev::fake_ioctl(int fd, unsigned long request, void* argument) {
  FakePpdev& self = *installed;
  const auto port = self.open_.find(fd);
  if (port == self.open_.end())
    return pc::system_ppdev_calls().ioctl(fd, request, argument);
  // Recorded before the refusal check, so refused requests are listed too.
  self.requests.push_back(request);
  const auto refused = self.refused_requests_.find(request);
  if (refused != self.refused_requests_.end()) {
    errno = refused->second;
    return -1;
  }
  const std::uint64_t now = pc::input_clocks_now();
  if (request == PPWDATA || request == PPRSTATUS) {
    // With a limit of 2, two data writes or status reads succeed and the third gets EIO; other
    // requests aren't counted.
    if (self.fail_after_ >= 0 && self.transfers_ >= self.fail_after_) {
      errno = EIO;
      return -1;
    }
    ++self.transfers_;
  }
  Port& opened = *port->second;
  if (request == PPRELEASE && self.report_release_)
    std::fprintf(stderr, "fake ppdev: let go with %s\n", opened.port.lines_text().c_str());
  const int result = opened.port.ioctl(*opened.board, request, argument, now);
  if (result == 0 && request == PPRDATA)
    *static_cast<unsigned char*>(argument) |= self.stuck_bits_;
  return result;
}

int FakePpdev::fake_close(int fd) {
  if (installed->open_.erase(fd) == 0)
    return pc::system_ppdev_calls().close(fd);
  return 0;
}

}  // namespace fake
