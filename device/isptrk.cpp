// The device descriptor.
#include "tarnik.h"

#include <cstdio>
#include <cstdlib>

#include "trk_time.h"

// Creates and releases the descriptor that the device operations work on. TRK_NEW fills a zeroed
// record from the layout constants and adds up to two buffers, undoing its earlier allocations
// when a later step fails. The ownership flags it sets tell TRK_DELETE which buffers to free.
TRK_STRUCT* TRK_ACTIVE = nullptr;

TRK_STRUCT* TRK_NEW(std::uint8_t device_id, std::int16_t alloc_stream, std::int16_t alloc_ues,
                    std::uint16_t inport, std::uint16_t outport, std::int16_t device_num) {
  if (TRK_TIME_INIT() == 1) {
    TRK_PRINTF("Timing initialization failure\n");
    return nullptr;
  }
  // Zero-filling leaves both buffers null and both ownership flags 0, so a buffer not asked for
  // reads as absent.
  auto* device = static_cast<TRK_STRUCT*>(std::calloc(1, sizeof(TRK_STRUCT)));
  if (device == nullptr) {
    TRK_PRINTF("Out of memory...\n");
    return nullptr;
  }
  if (device_id != TRK_DEVICE_ID) {
    TRK_PRINTF("Invalid device id, found %i expected %i\n", device_id, TRK_DEVICE_ID);
    std::free(device);
    return nullptr;
  }
  device->id = device_id;
  device->rows = TRK_ROWS;
  device->row_len = TRK_ROW_LEN;
  device->ues_len = TRK_UES_LEN;
  device->jedec_fuses = TRK_JEDEC_FUSES;
  device->stream_bits = TRK_STREAM_BITS;
  device->stream_len = TRK_STREAM_LEN;
  device->first_ues = TRK_FIRST_UES;
  device->outport = outport;
  device->inport = inport;
  device->device_number = device_num;
  if (alloc_stream != 0) {
    // Byte 0 starts as 0, not device_id. TRK_PROGRAM and TRK_VERIFY expect the id there, so it
    // must be filled first, as TRK_READ does.
    device->stream = static_cast<std::uint8_t*>(std::calloc(TRK_STREAM_BYTES, 1));
    if (device->stream == nullptr) {
      std::free(device);
      return nullptr;
    }
    device->own_stream = 1;
  }
  if (alloc_ues != 0) {
    device->ues = static_cast<std::uint8_t*>(std::calloc(TRK_UES_BYTES, 1));
    if (device->ues == nullptr) {
      if (device->own_stream != 0)
        std::free(device->stream);
      std::free(device);
      return nullptr;
    }
    device->own_ues = 1;
  }
  return device;
}

std::int16_t TRK_DELETE(TRK_STRUCT* device) {
  if (device == nullptr)
    return 0;
  // A buffer attached by the caller with its flag left 0 survives this call.
  if (device->own_stream != 0 && device->stream != nullptr)
    std::free(device->stream);
  if (device->own_ues != 0 && device->ues != nullptr)
    std::free(device->ues);
  std::free(device);
  return 1;
}
