#include "pc/ports/carrier_checks.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace pc {

CarrierCheck failed_check(const std::string& name, const std::string& line) {
  const std::size_t split = line.find("; ");
  if (split == std::string::npos)
    return {name, false, line, "man tarnik-ports says how each port is wired and chosen"};
  return {name, false, line.substr(0, split), line.substr(split + 2)};
}

namespace {

// Whether this process has group `gid` now: its own or a supplementary one.
bool session_has(gid_t gid) {
  if (getegid() == gid)
    return true;
  const int count = getgroups(0, nullptr);
  if (count <= 0)
    return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = getgroups(count, groups.data());
  for (int i = 0; i < got; ++i) {
    if (groups[static_cast<std::size_t>(i)] == gid)
      return true;
  }
  return false;
}

// Whether the group database makes this user a member of `group`: what the
// next login gives.
bool member_after_login(const struct group& group) {
  const struct passwd* user = getpwuid(getuid());
  if (user == nullptr)
    return false;
  if (user->pw_gid == group.gr_gid)
    return true;
  for (char** member = group.gr_mem; member != nullptr && *member != nullptr; ++member) {
    if (std::strcmp(*member, user->pw_name) == 0)
      return true;
  }
  return false;
}

}  // namespace

std::string group_remedy(const std::string& group_name, const std::string& otherwise) {
  const struct group* group = getgrnam(group_name.c_str());
  if (group == nullptr)
    return "there is no group " + group_name + " here: " + otherwise;
  if (session_has(group->gr_gid))
    return "this session is in group " + group_name + " already: " + otherwise;
  if (member_after_login(*group))
    return "you are in group " + group_name +
           ", but this session is not yet: log in again (or run: newgrp " + group_name + ")";
  return "join group " + group_name + " (usermod -aG " + group_name + " $USER) and log in again";
}

}  // namespace pc
