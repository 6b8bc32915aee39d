// The event loop that serves every device socket and connection.
#pragma once

#include "device_spec.h"

namespace kestrine::hidsim {

// Creates the sockets, prints "ready" and serves until SIGTERM, SIGINT or SIGHUP; then removes
// the sockets. Returns the exit status (0 after a signal, 1 when the sockets cannot be set up).
int serve(const Options& options);

}  // namespace kestrine::hidsim
