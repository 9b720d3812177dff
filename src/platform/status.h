// Status: the result of an operation on the run's paths (no exceptions).
#pragma once

#include <string>
#include <utility>

namespace kv {

// Holds a code, a message and an optional errno; a default-built Status is success with an empty
// message.
class Status {
 public:
  // kOk is the only code for which ok() is true.
  enum class Code { kOk, kNotFound, kIOError, kInvalid, kCorruption, kNoSpace, kExists };

  Status() = default;
  static Status OK() { return Status(); }
  static Status NotFound(std::string msg, int err = 0) { return {Code::kNotFound, std::move(msg), err}; }
  static Status IOError(std::string msg, int err = 0) { return {Code::kIOError, std::move(msg), err}; }
  // Invalid and Corruption take no errno, so sys_errno() is 0 for them.
  static Status Invalid(std::string msg) { return {Code::kInvalid, std::move(msg), 0}; }
  static Status Corruption(std::string msg) { return {Code::kCorruption, std::move(msg), 0}; }
  static Status NoSpace(std::string msg, int err = 0) { return {Code::kNoSpace, std::move(msg), err}; }
  static Status Exists(std::string msg, int err = 0) { return {Code::kExists, std::move(msg), err}; }

  bool ok() const { return code_ == Code::kOk; }
  bool IsNotFound() const { return code_ == Code::kNotFound; }
  bool IsExists() const { return code_ == Code::kExists; }
  bool IsNoSpace() const { return code_ == Code::kNoSpace; }
  bool IsCorruption() const { return code_ == Code::kCorruption; }
  Code code() const { return code_; }
  // errno of the failing system call, 0 when none.
  int sys_errno() const { return errno_; }
  const std::string& message() const { return msg_; }
  std::string ToString() const;

 private:
  // Only the factories above reach this constructor, so every failing Status carries the message
  // its caller gave.
  Status(Code c, std::string m, int e) : code_(c), msg_(std::move(m)), errno_(e) {}
  Code code_ = Code::kOk;
  std::string msg_;
  int errno_ = 0;
};

}  // namespace kv
