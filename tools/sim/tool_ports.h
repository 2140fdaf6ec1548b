// The ports that the XML subcommands need, until the tool runs on the full simulated Windows: code
// pages and files of the simulation, and minimal kernel and diagnostics ports of the tool's own.
#pragma once

namespace simtool {

// Installs the ports once; later calls do nothing.
void InstallTextPorts();

} // namespace simtool
