// The one failure value of the readers above the host boundary (android/,
// signing/): a code a caller can branch on and a message a person reads,
// "ok" when nothing failed. The host interface keeps its own codes.
#ifndef APKINFO_COMMON_STATUS_H
#define APKINFO_COMMON_STATUS_H

#include <stdint.h>

#include <string>
#include <utility>

namespace apkinfo {

class Status {
 public:
  enum class Code : uint8_t {
    kOk,
    kNotFound,     // no such item
    kMalformed,    // the bytes do not read as the format says
    kUnsupported,  // well formed, but a kind this reader does not take (ZIP64, an unknown algorithm)
    kTooLarge,     // beyond a limit set before anything was allocated
    kIOError,      // the source could not be read
    kOutOfMemory,  // an allocation the input asked for failed
    kRejected,     // read whole, and a check failed (a digest, a signature, a rule)
  };

  Status() = default;  // success
  Status(Code code, std::string message) : code_(code), message_(std::move(message)) {}

  static Status Ok() { return Status(); }
  static Status NotFound(std::string m) { return Status(Code::kNotFound, std::move(m)); }
  static Status Malformed(std::string m) { return Status(Code::kMalformed, std::move(m)); }
  static Status Unsupported(std::string m) { return Status(Code::kUnsupported, std::move(m)); }
  static Status TooLarge(std::string m) { return Status(Code::kTooLarge, std::move(m)); }
  static Status IOError(std::string m) { return Status(Code::kIOError, std::move(m)); }
  static Status OutOfMemory(std::string m) { return Status(Code::kOutOfMemory, std::move(m)); }
  static Status Rejected(std::string m) { return Status(Code::kRejected, std::move(m)); }

  bool ok() const { return code_ == Code::kOk; }
  explicit operator bool() const { return ok(); }
  Code code() const { return code_; }
  // What failed; empty when ok().
  const std::string& message() const { return message_; }

  // The same failure with context in front: "where: message" (or where
  // followed by the message when where ends in a space). Ok stays ok.
  Status Context(const std::string& where) const {
    if (ok()) return *this;
    const bool joined = !where.empty() && where.back() == ' ';
    return Status(code_, where + (joined ? "" : ": ") + message_);
  }

 private:
  Code code_ = Code::kOk;
  std::string message_;
};

}  // namespace apkinfo

#endif
