#include <algorithm>

#include "station/host.h"

namespace korrin::station {

PortDiscovery::PortDiscovery(std::string console) : console_(std::move(console)) {}

std::vector<std::string> PortDiscovery::Look() {
  auto interfaces = InterfacesNow();
  // Only an interface that was not there before can be a new port's.
  const bool added = !looked_ || std::any_of(interfaces.begin(), interfaces.end(), [&](const std::string& name) {
    return interfaces_.count(name) == 0;
  });
  looked_ = true;
  interfaces_ = std::move(interfaces);
  return added ? PortsNow() : std::vector<std::string>{};
}

}  // namespace korrin::station
