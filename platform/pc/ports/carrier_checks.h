// What the back ends share in their checks before an open (tarnik
// doctor's): a failed open's line as a check, and what a user does about a
// device node a group gives.
#ifndef TARNIK_PC_CARRIER_CHECKS_H
#define TARNIK_PC_CARRIER_CHECKS_H

#include <string>

#include "program_ports.h"

namespace pc {

// A back end's error line ("<head><what is wrong>; <what to do>") as the
// failed check `name`: what is wrong, and what to do.
CarrierCheck failed_check(const std::string& name, const std::string& line);

// What to do when the device node is group `group`'s and this user may not
// open it: join the group and log in again; log in again when the user is
// in the group but this session is not yet; and when the session is in it
// already, `otherwise` (what gives the node to the group: a udev rule).
std::string group_remedy(const std::string& group, const std::string& otherwise);

}  // namespace pc

#endif
