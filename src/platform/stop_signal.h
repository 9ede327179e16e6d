// The request to stop a program that serves until it is told to: Ctrl+C in
// its terminal, or a service manager's polite stop. Handled by one thread
// that waits for it, so that the program can wind down (cancel what waits,
// let what is half done finish) rather than die where it stands.
#pragma once

namespace kestrova::platform {

// Keeps the stop requests (SIGINT, SIGTERM) from ending the process or
// interrupting any thread, this one and every thread started after it, so
// that wait_for_stop_request can take them. Call it before any other thread
// is started.
void hold_stop_requests();

// Blocks until a stop request has come (after hold_stop_requests).
void wait_for_stop_request();

}  // namespace kestrova::platform
