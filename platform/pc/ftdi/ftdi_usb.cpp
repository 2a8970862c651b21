// The FTDI back end's calls, made of libftdi1 itself.
#include <ftdi.h>
#include <libusb.h>

#include <string>

#include "pc/ftdi/ftdi_port.h"

namespace pc {
namespace {

// "1.4": the ports from the root hub down to the device.
std::string port_path(libusb_device* device) {
  std::uint8_t numbers[8];
  const int depth = libusb_get_port_numbers(device, numbers, sizeof numbers);
  std::string path;
  for (int i = 0; i < depth; ++i)
    path += (i == 0 ? "" : ".") + std::to_string(numbers[i]);
  return path.empty() ? "0" : path;
}

// Why a device listed could not be opened to read its strings: libftdi1
// gives one error for every failure of libusb_open, so ask libusb itself.
std::string why_unopened(libusb_device* usb) {
  libusb_device_handle* handle = nullptr;
  const int opened = libusb_open(usb, &handle);
  if (opened == 0) {
    libusb_close(handle);
    return "";
  }
  if (opened == LIBUSB_ERROR_ACCESS)
    return std::string("no permission to open it; ") + kFtdiPermissionRemedy;
  if (opened == LIBUSB_ERROR_NO_DEVICE)
    return "it went away as it was listed";
  return std::string("it could not be opened: ") + libusb_strerror(opened);
}

class Libftdi : public FtdiCalls {
 public:
  Libftdi() : context_(ftdi_new()) {
    // Claiming the interface detaches the kernel's serial driver; releasing
    // it at the end gives the driver back, so /dev/ttyUSBn comes back too.
    if (context_ != nullptr)
      context_->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;
  }
  ~Libftdi() override {
    if (list_ != nullptr)
      ftdi_list_free(&list_);
    if (context_ != nullptr)
      ftdi_free(context_);
  }
  Libftdi(const Libftdi&) = delete;
  Libftdi& operator=(const Libftdi&) = delete;

  int set_interface(int interface) override {
    if (context_ == nullptr)
      return -1;
    return ftdi_set_interface(context_, static_cast<ftdi_interface>(interface));
  }

  int find_all(std::uint16_t vid, std::uint16_t pid, std::vector<FtdiDevice>& found) override {
    if (context_ == nullptr)
      return -1;
    if (list_ != nullptr)
      ftdi_list_free(&list_);
    const int count = ftdi_usb_find_all(context_, &list_, vid, pid);
    if (count < 0)
      return count;
    for (ftdi_device_list* entry = list_; entry != nullptr; entry = entry->next) {
      char serial[128] = "";
      // A device the user may not open may not give its strings either.
      const bool unreadable = ftdi_usb_get_strings(context_, entry->dev, nullptr, 0, nullptr, 0,
                                                   serial, sizeof serial) < 0;
      if (unreadable)
        serial[0] = '\0';
      libusb_device_descriptor descriptor{};
      libusb_get_device_descriptor(entry->dev, &descriptor);
      FtdiDevice device{descriptor.idVendor, descriptor.idProduct, serial,
                        libusb_get_bus_number(entry->dev), port_path(entry->dev)};
      device.bcd_device = descriptor.bcdDevice;
      if (unreadable)
        device.serial_trouble = why_unopened(entry->dev);
      libusb_config_descriptor* config = nullptr;
      if (libusb_get_config_descriptor(entry->dev, 0, &config) == 0) {
        device.channels = config->bNumInterfaces;
        libusb_free_config_descriptor(config);
      }
      found.push_back(device);
    }
    return count;
  }

  int open(std::size_t index) override {
    ftdi_device_list* entry = list_;
    for (std::size_t i = 0; entry != nullptr && i < index; ++i)
      entry = entry->next;
    if (entry == nullptr)
      return -3;
    const int opened = ftdi_usb_open_dev(context_, entry->dev);
    if (opened == kFtdiOpenNoAccess) {
      // libftdi1 gives -4 whatever libusb_open said; a device unplugged
      // since it was listed is no matter of permissions.
      libusb_device_handle* handle = nullptr;
      const int usb = libusb_open(entry->dev, &handle);
      if (usb == 0)
        libusb_close(handle);
      if (usb == LIBUSB_ERROR_NO_DEVICE)
        return kFtdiOpenGone;
    }
    return opened;
  }

  // The high-speed ones.
  bool h_chip() override {
    return context_->type == TYPE_2232H || context_->type == TYPE_4232H ||
           context_->type == TYPE_232H;
  }

  int set_latency_timer(unsigned char milliseconds) override {
    return ftdi_set_latency_timer(context_, milliseconds);
  }
  int set_baudrate(int baudrate) override { return ftdi_set_baudrate(context_, baudrate); }
  int set_bitmode(unsigned char outputs, unsigned char mode) override {
    return ftdi_set_bitmode(context_, outputs, mode);
  }
  int purge_buffers() override { return ftdi_tcioflush(context_); }
  FtdiBuffers buffers() override {
    // The high-speed chips buffer 1 KiB or more each way; the full-speed
    // ones' 128 bytes of replies are the smallest.
    return FtdiBuffers{static_cast<int>(context_->max_packet_size),
                       h_chip() ? 1024 : kFtdiReplyRoom};
  }
  int set_read_size(int bytes) override {
    return ftdi_read_data_set_chunksize(context_, static_cast<unsigned>(bytes));
  }
  int write(const unsigned char* data, int size) override {
    return ftdi_write_data(context_, data, size);
  }
  int read(unsigned char* data, int size) override { return ftdi_read_data(context_, data, size); }

  std::string close() override {
    // Out of bitbang mode, so that the adapter is a serial port again.
    std::string trouble;
    if (ftdi_set_bitmode(context_, 0, BITMODE_RESET) < 0)
      trouble = "the reset to a serial port failed (" + error_string() + ")";
    if (ftdi_usb_close(context_) < 0 && trouble.empty())
      trouble =
          "giving the adapter back to the kernel's serial driver failed (" + error_string() + ")";
    return trouble;
  }

  bool gone() override {
    if (context_ == nullptr || context_->usb_dev == nullptr)
      return false;
    // The device's own status, a request every USB device answers: only
    // one no longer on the bus gives LIBUSB_ERROR_NO_DEVICE.
    unsigned char status[2];
    constexpr auto kDeviceToHost =
        static_cast<std::uint8_t>(static_cast<unsigned>(LIBUSB_ENDPOINT_IN) |
                                  static_cast<unsigned>(LIBUSB_REQUEST_TYPE_STANDARD) |
                                  static_cast<unsigned>(LIBUSB_RECIPIENT_DEVICE));
    const int asked =
        libusb_control_transfer(context_->usb_dev, kDeviceToHost, LIBUSB_REQUEST_GET_STATUS, 0, 0,
                                status, sizeof status, 1000);
    return asked == LIBUSB_ERROR_NO_DEVICE;
  }

  std::string error_string() override {
    if (context_ == nullptr)
      return "libusb could not be started";
    return ftdi_get_error_string(context_);
  }

 private:
  ftdi_context* context_;
  ftdi_device_list* list_ = nullptr;
};

}  // namespace

std::unique_ptr<FtdiCalls> make_libftdi_calls() {
  return std::make_unique<Libftdi>();
}

}  // namespace pc
