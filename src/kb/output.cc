/*
 * Moves bytes between 64 KiB buffers and descriptors, keeping the errno of a failure for
 * OutputError and InputError to fetch from a stream. Output collects until the buffer fills, the
 * stream is flushed or the buffer object is destroyed, and then Drain writes it. Input is refilled
 * by underflow once the reader has used it up. In both directions the first error is final.
 */
#include "kb/output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <istream>
#include <ostream>

namespace quorvin::kb {

DescriptorOutput::DescriptorOutput(int fd) : fd_(fd) {
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

// A failure in this last write can no longer be asked for, so flush before calling OutputError.
DescriptorOutput::~DescriptorOutput() { Drain(); }

bool DescriptorOutput::Drain() {
  const char* p = pbase();
  const char* end = pptr();
  // A write may take only part of the bytes; p moves on by what was taken and the rest is tried
  // again.
  while (error_ == 0 && p < end) {
    ssize_t n = ::write(fd_, p, static_cast<size_t>(end - p));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that moves nothing and gives no reason is a device's doing.
      error_ = n < 0 ? errno : EIO;
      break;
    }
    p += n;
  }
  // After a failure this discards what was not written.
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return error_ == 0;
}

DescriptorOutput::int_type DescriptorOutput::overflow(int_type c) {
  if (!Drain()) return traits_type::eof();
  // Called with end-of-file, this is only a flush; success must return something other than eof.
  if (traits_type::eq_int_type(c, traits_type::eof()))
    return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

int DescriptorOutput::sync() { return Drain() ? 0 : -1; }

int OutputError(const std::ostream& out) {
  const auto* d = dynamic_cast<const DescriptorOutput*>(out.rdbuf());
  return d != nullptr ? d->error() : 0;
}

DescriptorInput::DescriptorInput(int fd, bool owned) : fd_(fd), owned_(owned) {
  setg(buffer_.data(), buffer_.data(), buffer_.data());
}

DescriptorInput::~DescriptorInput() {
  if (owned_) ::close(fd_);
}

DescriptorInput::int_type DescriptorInput::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  // A failed read is not tried again, while a read of 0 bytes leaves error_ at 0 and so counts as
  // plain end of input.
  if (error_ != 0) return traits_type::eof();
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error_ = errno;
    if (n <= 0) return traits_type::eof();
    setg(buffer_.data(), buffer_.data(), buffer_.data() + n);
    return traits_type::to_int_type(*gptr());
  }
}

int InputError(const std::istream& in) {
  const auto* d = dynamic_cast<const DescriptorInput*>(in.rdbuf());
  return d != nullptr ? d->error() : 0;
}

void OccupyClosedStandardDescriptors() {
  // Opened the other way round from its use: standard input write-only,
  // the outputs read-only.
  const int modes[] = {O_WRONLY, O_RDONLY, O_RDONLY};
  for (int fd = 0; fd < 3; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // open gives the lowest free number, and going upwards from 0 has filled those below, so got
    // is normally fd itself.
    int got = ::open("/dev/null", modes[fd]);
    if (got >= 0 && got != fd) {
      ::dup2(got, fd);
      ::close(got);
    }
  }
}

}  // namespace quorvin::kb
