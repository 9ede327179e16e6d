// One request's view of a gated connection, in the form the HTTP library reads
// and writes requests through. Toolkit-internal.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>

#include "ui/connection_gate.h"

namespace kestrova::ui::detail {

class ConnectionStream : public httplib::Stream {
 public:
  using Clock = std::chrono::steady_clock;
  // Reads come first from the bytes the connection holds, then from its socket;
  // every read must be done by read_deadline, and at most max_read bytes are
  // delivered in all (the head included). Each wait to write is bounded by
  // write_timeout.
  ConnectionStream(Connection& connection, Clock::time_point read_deadline, std::size_t max_read,
                   std::chrono::milliseconds write_timeout);

  // A read failed for lateness or size: the connection cannot carry another request.
  bool cut() const { return cut_; }
  // Drops the bytes this request used from the connection's buffer.
  void release();

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return connection_.fd; }

 private:
  // Waits until the socket is ready for events, at most until the deadline.
  bool await(short events, Clock::time_point deadline) const;

  Connection& connection_;
  const Clock::time_point read_deadline_;
  const std::size_t max_read_;
  const std::chrono::milliseconds write_timeout_;
  std::size_t pos_ = 0;        // next unread byte of the buffer
  std::size_t delivered_ = 0;  // bytes handed to the reader
  bool cut_ = false;
};

}  // namespace kestrova::ui::detail
