// (being written)
#include "sim/board_session.h"

namespace sim {
void open_board_session() {}
}  // namespace sim
