// apkinfo signers and scan --signers: the JSON object beside the library's
// report, exit statuses, and the scan's output left as it was.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ToolRunner.h"
#include "signing/APKSigning.h"
#include "signing/SigningJSON.h"
#include "support/Paths.h"

namespace apkinfo {

namespace tooltest {
namespace {

std::string Signing(const std::string& name) { return testpaths::Fixture("signing/" + name + ".apk"); }

TEST(ToolSigners, JSONIsTheLibrarysReport) {
  for (const char* apk : {"v1v2v3", "rotated", "block-byte"}) {
    SCOPED_TRACE(apk);
    ToolRun run = Tool({"signers", "--json", "--verify", Signing(apk)});
    ASSERT_TRUE(run.exited);
    const nlohmann::ordered_json j = nlohmann::ordered_json::parse(run.out);
    SigningOptions options;
    options.verify = true;
    nlohmann::ordered_json want = SigningJSON(ReadAPKSigningFile(Signing(apk), options));
    for (auto it = want.begin(); it != want.end(); ++it) EXPECT_EQ(j.at(it.key()), it.value()) << it.key();
    EXPECT_EQ(j.at("path"), Signing(apk));
    EXPECT_EQ(run.status, j.at("verdict") == "verified" ? 0 : 1);
  }
}

// The tool alone, without apkinfo-signing.so beside it or in ../lib: what
// needs no signing works; each signing command's file fails, saying why.
TEST(ToolSigners, WithoutTheSigningModuleOnlySigningFails) {
  TempDir dir;
  const std::string tool = dir / "bin/apkinfo";
  ASSERT_EQ(Shell("mkdir " + Quote(dir / "bin") + " && { ln " + ToolCommand() + " " + Quote(tool) + " 2>/dev/null || cp " +
                  ToolCommand() + " " + Quote(tool) + "; }")
                .status,
            0);
  const std::string apk = Quote(Real("sample.apk"));
  ToolRun scan = Shell(Quote(tool) + " scan --json " + apk);
  EXPECT_EQ(scan.status, 0) << scan.err;
  EXPECT_NE(scan.out.find("\"certDigest\":\"7f2790749477824df161683d43ce4b74\""), std::string::npos) << scan.out;
  ToolRun signers = Shell(Quote(tool) + " signers " + apk);
  EXPECT_EQ(signers.status, 1);
  EXPECT_NE(signers.out.find("cannot read (the signing module apkinfo-signing.so is in none of " + dir.path() + "/bin/"),
            std::string::npos)
      << signers.out;
  ToolRun withSigners = Shell(Quote(tool) + " scan --signers --json " + apk);
  EXPECT_EQ(withSigners.status, 0);
  EXPECT_NE(withSigners.out.find("\"signers\":{\"error\":\"cannot read\"}"), std::string::npos) << withSigners.out;
}

TEST(ToolSigners, ExitStatusAndErrors) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* inOut;  // a piece of standard output
  } cases[] = {
      {{"signers", Signing("v2only")}, 0, "verdict      not verified"},
      {{"signers", "--verify", Signing("v2only")}, 0, "verdict      verified"},
      {{"signers", "--verify", Signing("no-sf")}, 1, "v1: no JAR signature: META-INF/RSAKEY.RSA: no META-INF/RSAKEY.SF"},
      {{"signers", testpaths::Fixture("real/unsigned.apk")}, 1, "verdict      unsigned"},
      {{"signers", testpaths::Fixture("cert/leaf.der")}, 1, "error        not a zip archive (no zip end record)"},
      {{"scan", "--verify", Signing("v2only")}, 2, ""},  // --verify needs --signers
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    ToolRun run = Tool(c.args);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.out.find(c.inOut), std::string::npos) << run.out;
  }
}

TEST(ToolScanSigners, AddsTheReportAndKeepsTheScan) {
  const std::string apk = Signing("rotated");
  ToolRun plain = Tool({"scan", "--json", apk});
  ToolRun with = Tool({"scan", "--json", "--signers", apk});
  ASSERT_TRUE(plain.exited && with.exited);
  EXPECT_EQ(with.status, plain.status);
  nlohmann::ordered_json a = nlohmann::ordered_json::parse(plain.out);
  nlohmann::ordered_json b = nlohmann::ordered_json::parse(with.out);
  ASSERT_TRUE(b.contains("signers"));
  EXPECT_EQ(b["signers"].at("verdict"), "not verified");
  EXPECT_EQ(b["signers"].at("v3")[0].at("lineage").size(), 2u);
  b.erase("signers");
  EXPECT_EQ(a, b);

  ToolRun text = Tool({"scan", "--signers", "--verify", apk});
  EXPECT_NE(text.out.find("  signers      verified (v1 v2 v3); signer 4a57a1c77a494bf33a09b05433568c02334e8fa85284eb81d1"
                          "59a2a2daafaffd CN=Fixture Second"),
            std::string::npos)
      << text.out;
  // The signing anomalies join the scan's.
  ToolRun stripped = Tool({"scan", "--anomalies", "--signers", Signing("stripped")});
  EXPECT_NE(stripped.out.find("sign.stripping-protection"), std::string::npos) << stripped.out;
}

}  // namespace
}  // namespace tooltest

}  // namespace apkinfo
