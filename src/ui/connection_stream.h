// One request's view of a gated connection: what the front reads a request's
// head and body from, and writes its answer to. Toolkit-internal.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "ui/body_reader.h"
#include "ui/connection_gate.h"

namespace kestrova::ui::detail {

class ConnectionStream : public ByteSource {
 public:
  using Clock = std::chrono::steady_clock;
  // Reads come first from the bytes the connection holds, then from its socket;
  // every read must be done by read_deadline, and at most max_read bytes are
  // delivered in all (the head included). Each wait to write is bounded by
  // write_timeout.
  ConnectionStream(Connection& connection, Clock::time_point read_deadline, std::size_t max_read,
                   std::chrono::milliseconds write_timeout);

  // A read failed for lateness, size or a broken socket: the connection
  // cannot carry another request.
  bool cut() const { return cut_; }
  // Counts n of the held bytes as read (a head taken from the buffer).
  void skip(std::size_t n);
  // Drops the bytes this request used from the connection's buffer.
  void release();

  std::ptrdiff_t read(char* out, std::size_t size) override;
  // Sends head and then body in full; false when the socket broke or a wait
  // to write ran out.
  bool write(std::string_view head, std::string_view body = {});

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
