#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <cstddef>

namespace tarvex::relay {

// One connection's read buffer. Beast offers a whole frame's worth (1.5 KiB) to every read it
// starts, before a byte has come, so each idle connection would hold that much for a message
// that may never come. This one offers a little at the start of a message; once the message is
// arriving, its length decides, up to the same limits as a plain flat_buffer.
class BufferLeitura {
 public:
  using const_buffers_type = boost::beast::flat_buffer::const_buffers_type;
  using mutable_buffers_type = boost::beast::flat_buffer::mutable_buffers_type;
  // Room for a heartbeat and the header of anything longer.
  static constexpr size_t kInicio = 64;

  size_t size() const { return b_.size(); }
  size_t max_size() const { return b_.size() == 0 ? kInicio : b_.max_size(); }
  size_t capacity() const { return b_.capacity(); }
  const_buffers_type data() const { return b_.data(); }
  const_buffers_type cdata() const { return b_.cdata(); }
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
