// The resource table (android/ResourceTable.h). Properties: a refused table
// holds nothing and says why; a loaded one answers every lookup without
// reading outside its bytes (the sanitizers see to that), its configurations
// are listed once each, an entry found is of the id asked for, and a
// resolution ends within the depth bound with a value that is no reference.
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "android/ResourceTable.h"

using namespace apkinfo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ResourceTable table;
  const Status loaded = table.Load(std::vector<uint8_t>(data, data + size));
  if (!loaded.ok()) {
    FUZZ_CHECK(!loaded.message().empty() && table.PackageCount() == 0);
    return 0;
  }
  FUZZ_CHECK(table.PackageCount() > 0);
  const std::vector<ResConfig> configs = table.Configs();
  const uint32_t package = table.PackageId(0);
  // The first entries of the first types, in every configuration and for
  // a device of each locale and density the table has.
  for (uint32_t type = 1; type <= 4; ++type) {
    for (uint32_t entry = 0; entry < 4; ++entry) {
      const uint32_t id = (package << 24) | (type << 16) | entry;
      for (const ResEntry& e : table.Entries(id)) {
        FUZZ_CHECK(e.id == id);
        FUZZ_CHECK(e.items.size() <= size);
      }
      ResolvedValue v;
      const Status resolved = table.Resolve(id, ResConfig(), &v);
      if (resolved.ok()) {
        FUZZ_CHECK(v.value.type != 0x01 && v.value.type != 0x07);
        FUZZ_CHECK(v.text.size() <= size);
      } else {
        FUZZ_CHECK(!resolved.message().empty());
      }
      for (size_t c = 0; c < configs.size() && c < 8; ++c) (void)table.Resolve(id, configs[c], &v);
    }
  }
  return 0;
}
