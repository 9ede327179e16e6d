// The page server's listening socket and the thread that accepts on it.
// Toolkit-internal.
//
// The socket is bound and listening once the constructor returns, so a
// client may connect from then on: connections wait in the backlog (1024)
// until the accepting thread takes them. Only SO_REUSEADDR is set, never
// SO_REUSEPORT (which would let another process listen on our port and take
// our requests); TCP_NODELAY is set on the socket and so on every accepted one.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace kestrova::ui::detail {

class Listener {
 public:
  // Listens on address (a numeric IPv4 or IPv6 address) and port (0: any
  // free port). Throws std::system_error with the errno of the step that failed.
  Listener(const std::string& address, int port);
  ~Listener();  // stops, closes the socket
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int port() const { return port_; }
  // Starts accepting on a thread of its own: each new socket (non-blocking,
  // close-on-exec) goes to take, which owns it from then on.
  void start(std::function<void(int)> take);
  // Stops accepting and waits for the thread; connections not yet accepted
  // are refused once the socket closes.
  void stop();

 private:
  void loop();

  int fd_ = -1;
  int wake_ = -1;  // eventfd that ends the loop
  int port_ = 0;
  std::function<void(int)> take_;
  std::thread thread_;
};

}  // namespace kestrova::ui::detail
