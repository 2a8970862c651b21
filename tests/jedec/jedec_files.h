// Running the JEDEC converters on texts in memory, for their tests.
#ifndef TARNIK_TESTS_JEDEC_FILES_H
#define TARNIK_TESTS_JEDEC_FILES_H

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tarnik.h"
#include "trk_conv.h"

struct DeviceDeleter {
  void operator()(TRK_STRUCT* device) const { TRK_DELETE(device); }
};
using Device = std::unique_ptr<TRK_STRUCT, DeviceDeleter>;

struct WrittenJedec {
  std::int16_t result;
  std::string text;
};

// TRK_STRMTOFUSE into a memory stream.
inline WrittenJedec write_jedec(TRK_STRUCT* dev) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* file = open_memstream(&buffer, &size);
  WrittenJedec written{TRK_STRMTOFUSE(file, dev), {}};
  std::fclose(file);
  written.text.assign(buffer, size);
  std::free(buffer);
  return written;
}

// The text without its creation date, which differs from run to run.
inline std::string without_date(const std::string& text) {
  const std::string marker = "created on ";
  const auto from = text.find(marker);
  if (from == std::string::npos)
    return text;
  const auto to = text.find('\n', from);
  return text.substr(0, from + marker.size()) + "<date>" + text.substr(to);
}

struct ReadJedec {
  std::int16_t result;
  Device device;
};

// TRK_FUSETOSTRM over `text`; `sentinel` is what *dev_p holds before.
inline ReadJedec read_jedec(const std::string& text, const char* ues_string = nullptr,
                            TRK_STRUCT* sentinel = nullptr, TRK_STRUCT** left = nullptr) {
  std::FILE* file = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), file);
  std::rewind(file);
  TRK_STRUCT* dev = sentinel;
  const std::int16_t result = TRK_FUSETOSTRM(&dev, file, ues_string);
  std::fclose(file);
  if (left != nullptr)
    *left = dev;
  return {result, Device(dev == sentinel ? nullptr : dev)};
}

// The links whose stream bits are set.
inline std::vector<int> set_links(const TRK_STRUCT* dev) {
  std::vector<int> links;
  for (int link = 0; link <= 5891; ++link) {
    const int bit = LINK2BIT(static_cast<std::int16_t>(link));
    if ((dev->stream[1 + bit / 8] & (0x80 >> (bit % 8))) != 0)
      links.push_back(link);
  }
  return links;
}

#endif
