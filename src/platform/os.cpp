/*
 * Keeps one process-wide copy of the port pointers; installing again replaces all.
 */
#include "platform/os.h"

namespace os {

namespace {
Ports installedPorts;
}

void InstallPorts(const Ports& ports) {
    installedPorts = ports;
}

const Ports& InstalledPorts() {
    return installedPorts;
}

} // namespace os
