// Where the binary XML renderer delivers its text: fragment by fragment, in
// order, as UTF-16 units. A consumer may keep the text whole (the ByteBuffer form
// of BinaryXMLDecoder::Decode) or look at it as it passes and keep only what
// it needs (the manifest field search), so that the rendering of a hostile
// document never has to exist whole in memory.
#ifndef APKINFO_AXML_TEXTCONSUMER_H
#define APKINFO_AXML_TEXTCONSUMER_H

#include <stddef.h>

namespace apkinfo {

class TextConsumer {
 public:
  virtual ~TextConsumer() = default;

  // Takes the next n units of the text (n <= 1024); the units are only
  // borrowed for the call. False when the consumer could not keep them: the
  // fragment then counts as not written.
  virtual bool Append(const char16_t* units, size_t n) = 0;

  // True once the consumer needs no further text. The decoder may then end the
  // walk early; what Decode answers does not depend on it.
  virtual bool Satisfied() const { return false; }
};

}  // namespace apkinfo

#endif
