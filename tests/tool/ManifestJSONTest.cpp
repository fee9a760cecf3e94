// apkinfo manifest --json beside aapt's views of the same manifests: every
// element and attribute it reports as `aapt dump xmltree` shows them, and
// the package facts as `aapt dump badging` gives them (both saved by the
// fixtures' make scripts).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "ToolRunner.h"

namespace apkinfo {

namespace tooltest {
namespace {

using JSON = nlohmann::json;

// One element of an xmltree dump: its name, depth, attributes (name as aapt
// writes it, e.g. "android:name", with the resource id dropped; value as the
// JSON the tool gives for it) and children.
struct XMLTreeElement {
  // Compared with the tool's own type strings, so it stays exactly as printed after "E: ".
  std::string name;
  // Keyed by name, so the order of the dump is lost, and a repeated name keeps the later value.
  std::map<std::string, JSON> attributes;
  // Kept in document order, which the comparisons rely on when they pair items by position.
  std::vector<XMLTreeElement> children;
};

// Each pattern has to match the whole text, so the forms cannot be mistaken for one another. Text
// that fits none comes back under "unparsed", which equals no value expected of the tool, so the
// comparison fails and prints the text.
JSON AaptValue(const std::string& text) {
  std::smatch m;
  // The group is greedy, so quotes inside the value survive: it ends at the last quote that is
  // followed by the Raw part.
  if (std::regex_match(text, m, std::regex("\"(.*)\" \\(Raw: .*\\)"))) return m[1].str();
  if (std::regex_match(text, m, std::regex("@(0x[0-9a-f]{8})"))) return JSON{{"reference", "@" + m[1].str()}};
  // The digits are read as unsigned and then narrowed to 32 bits with a sign: 0x2a gives 42 and
  // 0xffffffff gives -1.
  if (std::regex_match(text, m, std::regex("\\(type 0x1[01]\\)0x([0-9a-f]+)( \\(Raw: .*\\))?")))
    return static_cast<int32_t>(std::stoul(m[1].str(), nullptr, 16));
  // Any digits other than a lone 0 count as true, so 0xffffffff is true and 0x0 is false.
  if (std::regex_match(text, m, std::regex("\\(type 0x12\\)0x([0-9a-f]+)"))) return m[1].str() != "0";
  return JSON{{"unparsed", text}};
}

// Rebuilds the tree from indentation alone. A stack holds the chain of open elements, and a new
// element hangs from the nearest one with a smaller indent. Lines that are neither elements nor
// attributes are passed over.
XMLTreeElement ParseXMLTree(const std::string& dump) {
  XMLTreeElement top;
  // The entry for top is never popped, so there is always a parent to attach to. The pointers go
  // into the children vectors. They stay valid because a vector grows only after the entries for
  // its own elements have left the stack.
  std::vector<std::pair<size_t, XMLTreeElement*>> open = {{0, &top}};
  std::istringstream in(dump);
  std::smatch m;
  for (std::string line; std::getline(in, line);) {
    const size_t indent = line.find_first_not_of(' ');
    // A blank line has no indent to measure, and substr would throw on npos.
    if (indent == std::string::npos) continue;
    const std::string body = line.substr(indent);
    // With indents 2, 4, 4 the third element first pops the second, as 4 >= 4, and then becomes
    // another child of the element at 2.
    if (std::regex_match(body, m, std::regex("E: ([^ ]+) \\(line=\\d+\\)"))) {
      while (open.size() > 1 && open.back().first >= indent) open.pop_back();
      open.back().second->children.push_back(XMLTreeElement{m[1].str(), {}, {}});
      open.push_back({indent, &open.back().second->children.back()});
    } else if (std::regex_match(body, m, std::regex("A: ([^=(]+)(\\(0x[0-9a-f]+\\))?=(.*)"))) {
      // An attribute belongs to the element opened last. The name group stops at "(" or "=", which
      // leaves the resource id out of the key.
      open.back().second->attributes[m[1].str()] = AaptValue(m[3].str());
    }
  }
  return top;
}

// Looks at direct children only. The pointers lead into e, so the tree has to outlive the result.
std::vector<const XMLTreeElement*> Named(const XMLTreeElement& e, const std::string& name) {
  std::vector<const XMLTreeElement*> out;
  for (const XMLTreeElement& c : e.children)
    if (c.name == name) out.push_back(&c);
  return out;
}

// An absent attribute becomes JSON null, which is also what the tool is expected to print for a
// value the manifest lacks.
JSON Attr(const XMLTreeElement& e, const std::string& name) {
  auto it = e.attributes.find(name);
  return it == e.attributes.end() ? JSON() : it->second;
}

// The tool's manifest JSON against the xmltree dump.
void CompareWithXMLTree(const JSON& j, const XMLTreeElement& top, const std::string& what) {
  SCOPED_TRACE(what);
  // A failed ASSERT leaves only this function, so the calling test still goes on to its next
  // fixture.
  ASSERT_EQ(top.children.size(), 1u);
  const XMLTreeElement& manifest = top.children[0];
  ASSERT_EQ(manifest.name, "manifest");
  EXPECT_EQ(j["package"], Attr(manifest, "package"));
  const JSON code = Attr(manifest, "android:versionCode");
  // A missing version code is expected as 0, while a missing version name is expected as null.
  EXPECT_EQ(j["versionCode"], code.is_null() ? JSON(0) : code);
  EXPECT_EQ(j["versionName"], Attr(manifest, "android:versionName"));
  const std::vector<const XMLTreeElement*> sdk = Named(manifest, "uses-sdk");
  // Only the first uses-sdk element counts. Without one, all three keys have to be null.
  for (const char* key : {"minSdkVersion", "targetSdkVersion", "maxSdkVersion"})
    EXPECT_EQ(j[key], sdk.empty() ? JSON() : Attr(*sdk[0], std::string("android:") + key)) << key;
  // Starts as an empty array, because a null would not equal the tool's [] when no permission is
  // used. Order and duplicates are compared too.
  JSON used = JSON::array();
  for (const XMLTreeElement* p : Named(manifest, "uses-permission")) used.push_back(Attr(*p, "android:name"));
  JSON usedNames = JSON::array();
  for (const JSON& p : j["usesPermissions"]) usedNames.push_back(p["name"]);
  EXPECT_EQ(usedNames, used);

  const std::vector<const XMLTreeElement*> apps = Named(manifest, "application");
  ASSERT_EQ(apps.size(), 1u);
  const XMLTreeElement& app = *apps[0];
  const JSON debuggable = Attr(app, "android:debuggable");
  EXPECT_EQ(j["debuggable"], debuggable.is_null() ? JSON(false) : debuggable);
  EXPECT_EQ(j["application"]["label"], Attr(app, "android:label"));
  EXPECT_EQ(j["application"]["icon"], Attr(app, "android:icon"));

  // Counts the components met so far. The tool has to list them in document order, whatever their
  // kind, for this index to pair them up.
  size_t n = 0;
  for (const XMLTreeElement& c : app.children) {
    if (c.name != "activity" && c.name != "activity-alias" && c.name != "service" && c.name != "receiver" &&
        c.name != "provider")
      continue;
    // Has to come before the indexing below, which would otherwise run past the end when the tool
    // reports too few.
    ASSERT_LT(n, j["application"]["components"].size());
    const JSON& component = j["application"]["components"][n++];
    EXPECT_EQ(component["type"], c.name);
    // A class name the package qualifies ends with the name as written.
    const std::string written = Attr(c, "android:name").get<std::string>();
    const std::string name = component["name"].get<std::string>();
    // For ".Main" and "com.x.Main" the comparison starts at 10 - 5 = 5 and matches. The size test
    // comes first because the unsigned subtraction would wrap for a shorter name.
    EXPECT_TRUE(name == written || (name.size() > written.size() &&
                                    name.compare(name.size() - written.size(), written.size(), written) == 0))
        << name << " for " << written;
    // An unstated value is expected as null, not as a default worked out from the filters.
    EXPECT_EQ(component["exported"], Attr(c, "android:exported"));
    const std::vector<const XMLTreeElement*> filters = Named(c, "intent-filter");
    ASSERT_EQ(component["intentFilters"].size(), filters.size());
    for (size_t f = 0; f < filters.size(); ++f) {
      const JSON& filter = component["intentFilters"][f];
      // A data element without a scheme adds null to both lists, so later schemes keep their
      // positions.
      JSON actions = JSON::array(), categories = JSON::array(), schemes = JSON::array(), got = JSON::array();
      for (const XMLTreeElement* a : Named(*filters[f], "action")) actions.push_back(Attr(*a, "android:name"));
      for (const XMLTreeElement* a : Named(*filters[f], "category")) categories.push_back(Attr(*a, "android:name"));
      for (const XMLTreeElement* d : Named(*filters[f], "data")) schemes.push_back(Attr(*d, "android:scheme"));
      for (const JSON& d : filter["data"]) got.push_back(d.contains("scheme") ? d["scheme"] : JSON());
      EXPECT_EQ(filter["actions"], actions);
      EXPECT_EQ(filter["categories"], categories);
      EXPECT_EQ(got, schemes);
    }
  }
  // Catches components the tool reports beyond those in the dump.
  EXPECT_EQ(n, j["application"]["components"].size());
}

// The package facts of a badging dump.
void CompareWithBadging(const JSON& j, const std::string& badging, const std::string& what) {
  SCOPED_TRACE(what);
  std::smatch m;
  // The captures are used right below, so a dump without this line ends the comparison here.
  ASSERT_TRUE(std::regex_search(badging, m, std::regex("package: name='([^']*)' versionCode='([^']*)' versionName='([^']*)'")));
  EXPECT_EQ(j["package"], m[1].str());
  EXPECT_EQ(j["versionCode"], std::stoll(m[2].str()));
  EXPECT_EQ(j["versionName"], m[3].str());
  // The lower-case s keeps this from matching inside "targetSdkVersion". A dump without the line
  // leaves the value unchecked.
  if (std::regex_search(badging, m, std::regex("sdkVersion:'(\\d+)'"))) {
    EXPECT_EQ(j["minSdkVersion"], std::stoi(m[1].str()));
  }
  if (std::regex_search(badging, m, std::regex("targetSdkVersion:'(\\d+)'"))) {
    EXPECT_EQ(j["targetSdkVersion"], std::stoi(m[1].str()));
  }
  JSON permissions = JSON::array();
  // Needs a name of its own, since the iterator refers to the regex throughout the loop.
  const std::regex permission("uses-permission: name='([^']*)'");
  for (auto it = std::sregex_iterator(badging.begin(), badging.end(), permission); it != std::sregex_iterator(); ++it)
    permissions.push_back((*it)[1].str());
  JSON names = JSON::array();
  for (const JSON& p : j["usesPermissions"]) names.push_back(p["name"]);
  EXPECT_EQ(names, permissions);
  // The newlines on both sides demand a whole line, not a piece of a longer one.
  EXPECT_EQ(j["debuggable"], badging.find("\napplication-debuggable\n") != std::string::npos);
  if (std::regex_search(badging, m, std::regex("launchable-activity: name='([^']*)'"))) {
    bool found = false;
    // The name has to match in full here, unlike the suffix accepted against the xmltree dump.
    for (const JSON& c : j["application"]["components"]) found = found || c["name"] == m[1].str();
    EXPECT_TRUE(found) << m[1].str();
  }
}

// Takes one APK, so the whole output has to be a single JSON document; anything else makes parse
// throw and fails the test. The checks are EXPECT because ASSERT cannot be used in a function that
// returns a value.
JSON ManifestJSON(const std::string& apk) {
  ToolRun run = Tool({"manifest", "--json", apk});
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  return JSON::parse(run.out);
}

TEST(ToolManifestJSON, AgreesWithAaptOnTheNpmPackages) {
  for (const char* name : {"unlock", "unicode-ime", "unlock-utf8", "unicode-ime-timestamp"}) {
    const std::string base = std::string("npm/") + name;
    const JSON j = ManifestJSON(Real(base + ".apk"));
    // The parsed tree is a temporary that lasts until the call returns, long enough for the
    // pointers taken from it.
    CompareWithXMLTree(j, ParseXMLTree(ReadText(Real(base + ".xmltree.txt"))), base);
    CompareWithBadging(j, ReadText(Real(base + ".badging.txt")), base);
  }
}

TEST(ToolManifestJSON, AgreesWithAaptOnTheMadeFixtures) {
  for (const char* name : {"sample", "dsa", "chain", "hexversion", "nonascii", "noversion", "ec", "unsigned"}) {
    const JSON j = ManifestJSON(Real(std::string(name) + ".apk"));
    CompareWithXMLTree(j, ParseXMLTree(ReadText(Real(std::string("manifests/") + name + ".xmltree.txt"))), name);
  }
}

TEST(ToolManifestJSON, TypedValuesAndFailures) {
  const JSON j = ManifestJSON(Real("npm/unicode-ime.apk"));
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(j["application"]["label"], (JSON{{"reference", "@0x7f040000"}}));
  EXPECT_EQ(j["application"]["components"][0]["enabled"], true);
  EXPECT_EQ(j["application"]["components"][0]["permission"], "android.permission.BIND_INPUT_METHOD");
  EXPECT_EQ(ManifestJSON(Real("hexversion.apk"))["versionCode"], 42);

  // Many inputs, one line each in input order; one that fails says why on
  // its line and fails the run.
  ToolRun many = Tool({"manifest", "--json", Real("README.md"), Real("hexversion.apk")});
  // One failed input is enough for status 1, though the other succeeds, and the reason goes to
  // standard output only.
  EXPECT_EQ(many.status, 1);
  EXPECT_EQ(many.err, "");
  const size_t end = many.out.find('\n');
  ASSERT_NE(end, std::string::npos) << many.out;
  const JSON notZip = JSON::parse(many.out.substr(0, end));
  EXPECT_EQ(notZip["ok"], false);
  // rfind with position 0 is a prefix test, so the message may go on with more detail.
  EXPECT_EQ(notZip["error"].get<std::string>().rfind("not a zip archive", 0), 0u) << notZip;
  const JSON second = JSON::parse(many.out.substr(end + 1));
  // Here "ok" appears only on the line of an input that failed.
  EXPECT_FALSE(second.contains("ok"));
  EXPECT_EQ(second["versionCode"], 42);
}

}  // namespace
}  // namespace tooltest

}  // namespace apkinfo
