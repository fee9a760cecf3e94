// apkinfo query and apkinfo reply: the cloud exchange through the module's
// interface, with blobs from .blob files or from scans.
#include <stdio.h>

#include <memory>

#include <nlohmann/json.hpp>

#include "api/JSONFormat.h"
#include "tools/apkinfo/Commands.h"
#include "tools/apkinfo/Console.h"
#include "tools/apkinfo/Inputs.h"
#include "tools/apkinfo/Module.h"
#include "tools/apkinfo/OutputFile.h"
#include "tools/apkinfo/Text.h"

namespace apkinfo {

namespace {

// A reply is a 32-bit length at the interface; larger files are not replies.
constexpr size_t kMaxReplyFile = size_t{1} << 30;

// The longest joined risk text is 24 texts of at most 127 units and their
// separators.
constexpr uint32_t kRiskTextUnits = 24 * 128 + 1;

struct PacketReleaser {
  IAPKParser* parser;
  CloudPacket packet{nullptr, 0};
  ~PacketReleaser() {
    if (packet.data != nullptr) parser->FreeCloudQuery(&packet);
  }
};

// Writes the packet to standard output, or to the output file so that a
// failure (a full disk, say) leaves whatever it held before as it was.
bool WritePacket(const std::string& output, const CloudPacket& packet) {
  if (output.empty()) {
    Out(packet.data, packet.length);
    return FinishOut();
  }
  std::string why;
  if (!WriteOutputFile(output, packet.data, packet.length, why)) {
    ErrorLine(output + ": cannot write: " + why);
    return false;
  }
  return true;
}

Wide RiskText(IAPKParser* parser, uint32_t mask) {
  std::vector<WCHAR> buffer(kRiskTextUnits, 0);
  parser->GetRiskDescription(mask, buffer.data(), kRiskTextUnits);
  return Wide(buffer.data());
}

size_t DescriptionLength(const CloudResult& r) {
  size_t n = 0;
  while (n < 256 && r.description[n] != 0) ++n;
  return n;
}

// One line of a reply block: the name in a column of 13, then the value.
std::string Field(const char* name, const std::string& value) {
  std::string line = "  ";
  line += name;
  if (!value.empty()) {
    line.resize(15, ' ');
    line += value;
  }
  return line + "\n";
}

std::string BitsText(uint32_t bits) {
  char text[16];
  snprintf(text, sizeof text, "0x%06x", bits);
  return text;
}

}  // namespace

int RunQuery(const QueryOptions& options) {
  int32_t flag = 0;
  if (!ParseSigned32(options.flag, &flag)) {
    ErrorLine("query: bad --flag '" + UTF8FromANSI(options.flag) + "' (a decimal or 0x hexadecimal number)");
    return kExitUsage;
  }
  if (options.output.empty() && StdoutIsTerminal()) {
    ErrorLine("query: the packet is binary; give -o FILE or redirect standard output");
    return kExitUsage;
  }
  IAPKParser* parser = Parser();
  if (parser == nullptr) return kExitFailed;
  BlobInputs blobs;
  if (!blobs.Load(options.inputs)) return kExitFailed;

  PacketReleaser packet{parser};
  const std::vector<APKInfoBlob*>& list = blobs.Blobs();
  if (!parser->BuildCloudQuery(list.data(), static_cast<uint32_t>(list.size()), flag, 0, &packet.packet)) {
    ErrorLine("query: the module made no packet from these blobs");
    return kExitFailed;
  }
  return WritePacket(options.output, packet.packet) ? kExitOk : kExitFailed;
}

int RunReply(const ReplyOptions& options) {
  IAPKParser* parser = Parser();
  if (parser == nullptr) return kExitFailed;
  std::vector<uint8_t> reply;
  std::string error;
  if (!ReadWholeFile(options.reply, kMaxReplyFile, reply, error)) {
    ErrorLine(options.reply + ": " + error);
    return kExitFailed;
  }
  BlobInputs blobs;
  if (!blobs.Load(options.inputs)) return kExitFailed;

  const std::vector<APKInfoBlob*>& list = blobs.Blobs();
  if (list.empty()) return kExitUsage;
  std::vector<CloudResult> results(list.size());
  results[0].size = sizeof(CloudResult);
  CloudPacket packet{reply.data(), static_cast<uint32_t>(reply.size())};
  if (!parser->ParseCloudReply(list.data(), static_cast<uint32_t>(list.size()), &packet,
                               options.compressed ? 1 : 0, 0, results.data())) {
    ErrorLine(options.reply + ": damaged reply file (it does not decode as a " +
              (options.compressed ? "compressed" : "plain") + " reply to these inputs)");
    return kExitFailed;
  }

  for (size_t i = 0; i < list.size(); ++i) {
    const CloudResult& r = results[i];
    std::string input = UTF8FromANSI(options.inputs[i]);
    std::string key = UTF8FromANSI(BlobKey(list[i]));
    std::string description = UTF8FromWide(r.description, DescriptionLength(r));
    if (options.json) {
      nlohmann::ordered_json j;
      j["format"] = kReplyJSONFormat;
      j["input"] = input;
      j["key"] = key;
      j["level"] = r.level;
      j["bits"] = r.bits;
      j["description"] = description;
      nlohmann::ordered_json risks = nlohmann::ordered_json::array();
      for (unsigned bit = 0; bit < 24; ++bit) {
        if ((r.bits >> bit & 1u) == 0) continue;
        Wide text = RiskText(parser, 1u << bit);
        if (!text.empty() && text.back() == u';') text.pop_back();
        risks.push_back(UTF8FromWide(text));
      }
      j["risks"] = std::move(risks);
      Out(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
    } else {
      Out(Printable(input) + "\n");
      Out(Field("key", Printable(key)));
      Out(Field("level", std::to_string(r.level)));
      Out(Field("bits", BitsText(r.bits)));
      Out(Field("description", Printable(description)));
      Out(Field("risks", UTF8FromWide(RiskText(parser, r.bits))));
    }
  }
  return FinishOut() ? kExitOk : kExitFailed;
}

int RunRisk(const std::string& maskText) {
  uint32_t mask = 0;
  if (!ParseUnsigned32(maskText, &mask)) {
    ErrorLine("risk: bad mask '" + UTF8FromANSI(maskText) + "' (a decimal or 0x hexadecimal number up to 0xffffffff)");
    return kExitUsage;
  }
  IAPKParser* parser = Parser();
  if (parser == nullptr) return kExitFailed;
  Out(UTF8FromWide(RiskText(parser, mask)) + "\n");
  return FinishOut() ? kExitOk : kExitFailed;
}

}  // namespace apkinfo

