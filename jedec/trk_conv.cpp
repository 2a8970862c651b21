// What the JEDEC writer and reader share: the stream image they work on and
// the fuse checksum.
#include "trk_conv.h"

std::uint8_t* TRK_BUFFER = nullptr;
std::uint16_t CHECKSUM = 0;
