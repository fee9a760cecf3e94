// The error-code base of the parser object and the ASN.1 nodes: one 32-bit
// code, 0 meaning none. It is set to 0 on construction; no operation of the
// module changes it, and it has no virtual operations, so it adds no slot to
// the tables of the classes that derive from it.
#ifndef APKINFO_COMMON_ERRORBASE_H
#define APKINFO_COMMON_ERRORBASE_H

#include <stdint.h>

namespace apkinfo {

class ErrorBase {
 public:
  ErrorBase() : errorCode_(0) {}

  // The stored code; 0 for every object the module makes.
  uint32_t ErrorCode() const { return errorCode_; }

 protected:
  uint32_t errorCode_;
};

}  // namespace apkinfo

#endif
