// The namespace bindings of one decode. A prefix and a URI are each bound at
// most once per document: the first binding holds to the end, since an end
// of namespace never removes one. Declarations wait in a queue until the
// next element starts.
#ifndef APKINFO_AXML_NAMESPACETABLE_H
#define APKINFO_AXML_NAMESPACETABLE_H

#include <stdint.h>

#include <map>
#include <utility>
#include <vector>

namespace apkinfo {

class NamespaceTable {
 public:
  typedef std::pair<uint32_t, uint32_t> Binding;  // (prefix index, URI index)

  // Binds prefix <-> uri when neither is bound yet; otherwise changes nothing
  // and answers false.
  bool Add(uint32_t prefix, uint32_t uri) {
    if (uriToPrefix_.count(uri) != 0 || prefixToURI_.count(prefix) != 0) return false;
    prefixToURI_.emplace(prefix, uri);
    uriToPrefix_.emplace(uri, prefix);
    return true;
  }

  // Queues a declaration for the next element.
  void Queue(uint32_t prefix, uint32_t uri) { pending_.emplace_back(prefix, uri); }

  // The queued declarations in the order they were queued; the queue is
  // left empty.
  std::vector<Binding> TakePending() {
    std::vector<Binding> taken;
    taken.swap(pending_);
    return taken;
  }

  bool HasPending() const { return !pending_.empty(); }

  // The prefix bound to uri; false (prefix untouched) when none is.
  bool FindPrefix(uint32_t uri, uint32_t* prefix) const {
    auto it = uriToPrefix_.find(uri);
    if (it == uriToPrefix_.end()) return false;
    *prefix = it->second;
    return true;
  }

  // The URI bound to prefix; false (uri untouched) when none is.
  bool FindURI(uint32_t prefix, uint32_t* uri) const {
    auto it = prefixToURI_.find(prefix);
    if (it == prefixToURI_.end()) return false;
    *uri = it->second;
    return true;
  }

  void Clear() {
    prefixToURI_.clear();
    uriToPrefix_.clear();
    std::vector<Binding>().swap(pending_);
  }

 private:
  std::map<uint32_t, uint32_t> prefixToURI_;
  std::map<uint32_t, uint32_t> uriToPrefix_;
  std::vector<Binding> pending_;
};

}  // namespace apkinfo

#endif
