#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <cstddef>

namespace tarvex::relay {

// One connection's read buffer: a little at the start of a frame, then what the frame still
// needs, and back to little once it is read, so an idle connection never holds the size of its
// largest message.
class BufferLeitura {
 public:
  using mutable_buffers_type = boost::beast::flat_buffer::mutable_buffers_type;
  // Room for a heartbeat and the header of anything longer.
  static constexpr size_t kInicio = 64;

  size_t size() const { return b_.size(); }
  mutable_buffers_type data() { return b_.data(); }
  mutable_buffers_type prepare(size_t n) { return b_.prepare(n); }
  void commit(size_t n) { b_.commit(n); }
  void consume(size_t n) { b_.consume(n); }

  // After a message: empty, and no larger than an idle connection needs.
  void Esvazia() {
    b_.clear();
    if (b_.capacity() > kInicio) b_.shrink_to_fit();
  }

 private:
  boost::beast::flat_buffer b_;
};

}  // namespace tarvex::relay
