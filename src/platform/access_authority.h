// The access authority: decides, for every page call, whether the calling
// page may run the command, from the permission catalogue and access rules.
#pragma once

namespace talvion::platform {

class AccessAuthority {
 public:
  virtual ~AccessAuthority() = default;
};

}  // namespace talvion::platform
