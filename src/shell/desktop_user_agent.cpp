/*
 * Joins the fixed browser user agent and the product marker with one space, reserving the exact
 * length first.
 */
#include "shell/desktop_user_agent.h"

namespace talvion::shell {

std::string desktop_user_agent() {
  std::string marker(DESKTOP_UA_MARKER);
  std::string agent;
  agent.reserve(EDGE_USER_AGENT.size() + 1 + marker.size());
  agent.append(EDGE_USER_AGENT).append(" ").append(marker);
  return agent;
}

}  // namespace talvion::shell
