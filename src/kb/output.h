// The tool's standard output and input: stream buffers straight on a
// descriptor that remember why a write or a read failed, so that the tool
// can say so instead of ending as if it had printed everything, or had read
// everything there was.
#ifndef QUORVIN_KB_OUTPUT_H_
#define QUORVIN_KB_OUTPUT_H_

#include <array>
#include <streambuf>

namespace quorvin::kb {

class DescriptorOutput : public std::streambuf {
 public:
  // Writes to fd, which it neither owns nor closes.
  explicit DescriptorOutput(int fd);
  ~DescriptorOutput() override;

  // The errno that stopped the first failed write; 0 while none failed.
  // After a failure nothing more is written and the stream goes bad.
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  bool Drain();

  int fd_;
  int error_ = 0;
  std::array<char, 1 << 16> buffer_;
};

// The reason out stopped taking output, for a stream on a DescriptorOutput;
// 0 for any other stream.
int OutputError(const std::ostream& out);

// The tool's input (standard input, or an export named on the command
// line): a stream buffer straight on a descriptor that tells a failed read
// from the end of input, which the standard library's own standard input
// does not.
class DescriptorInput : public std::streambuf {
 public:
  // Reads fd; closes it when it goes only if owned.
  DescriptorInput(int fd, bool owned);
  ~DescriptorInput() override;

  // The errno of the read that failed; 0 while none did. A failed read
  // ends the input.
  int error() const { return error_; }

 protected:
  int_type underflow() override;

 private:
  int fd_;
  bool owned_;
  int error_ = 0;
  std::array<char, 1 << 16> buffer_;
};

// Why in stopped before its end, for a stream on a DescriptorInput; 0 for
// any other stream or none.
int InputError(const std::istream& in);

// Puts a descriptor that cannot be written (or read) on each of 0, 1 and 2
// that is closed, so that no file the tool opens takes its number and gets
// what was meant for the terminal; writes to a closed standard output then
// fail with EBADF as they would have.
void OccupyClosedStandardDescriptors();

}  // namespace quorvin::kb

#endif  // QUORVIN_KB_OUTPUT_H_
