// Byte streams over the host's callbacks.
#include "api/host_stream.h"

#include "common/io/status.h"

namespace orlex::api {

size_t HostReader::read_some(uint8_t* dst, size_t size) {
  size_t got = 0;
  while (got < size && !ended_) {
    const long long r = fn_(context_, dst + got, size - got);
    if (r < 0 || static_cast<unsigned long long>(r) > size - got)
      throw FileFailure(ORLEX_READ_FAILED);
    if (r == 0) ended_ = true;
    got += static_cast<size_t>(r);
  }
  return got;
}

void HostWriter::write(const uint8_t* src, size_t size) {
  if (failed_) throw FileFailure(ORLEX_WRITE_FAILED);
  if (size == 0) return;
  if (fn_(context_, src, size) != 0) {
    failed_ = true;
    throw FileFailure(ORLEX_WRITE_FAILED);
  }
}

}  // namespace orlex::api
