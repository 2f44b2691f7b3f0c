// Status: the outcome of a file operation, said once. Either ok, or the one
// code that says why it failed: an errno, kNotRegularFile or kFileFull (see
// record_file.h). FailureText (files.h) turns it into the words shown.
#ifndef QUORVIN_STORE_STATUS_H_
#define QUORVIN_STORE_STATUS_H_

namespace quorvin {

class Status {
 public:
  // Ok.
  constexpr Status() = default;
  // A code of 0 is ok.
  static constexpr Status Error(int code) { return Status(code); }

  constexpr bool ok() const { return code_ == 0; }
  // 0 when ok.
  constexpr int code() const { return code_; }

  constexpr bool operator==(const Status&) const = default;

 private:
  constexpr explicit Status(int code) : code_(code) {}
  int code_ = 0;
};

}  // namespace quorvin

#endif  // QUORVIN_STORE_STATUS_H_
