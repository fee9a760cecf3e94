#include "support/RealFixtures.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/Paths.h"

namespace apkinfo {

namespace realfixtures {

namespace {

constexpr size_t kFieldCount = 9;

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

bool ParseKind(const std::string& text, RowKind* kind) {
  if (text == "record") *kind = RowKind::Record;
  else if (text == "ignored") *kind = RowKind::Ignored;
  else if (text == "fail") *kind = RowKind::Fail;
  else return false;
  return true;
}

}  // namespace

std::string RealFixture(const std::string& relative) { return testpaths::Fixture("real/" + relative); }

std::vector<ExpectedRow> LoadExpectedRows(const std::string& list) {
  std::vector<ExpectedRow> rows;
  const std::string path = RealFixture(list);
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::string line;
  int lineNumber = 0;
  while (std::getline(in, line)) {
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f = SplitTabs(line);
    if (f.size() != kFieldCount) {
      ADD_FAILURE() << path << ":" << lineNumber << ": " << f.size() << " fields, want " << kFieldCount;
      continue;
    }
    ExpectedRow row;
    if (!ParseKind(f[1], &row.kind)) {
      ADD_FAILURE() << path << ":" << lineNumber << ": unknown kind '" << f[1] << "'";
      continue;
    }
    row.apk = f[0];
    row.item = f[2];
    row.file = f[3];
    row.manifest = f[4];
    row.packageName = f[5];
    row.versionCode = f[6];
    row.certDigest = f[7];
    row.note = f[8];
    rows.push_back(row);
  }
  return rows;
}

std::vector<ExpectedAPK> LoadExpectedAPKs(const std::string& list) {
  std::vector<ExpectedAPK> apks;
  for (const ExpectedRow& row : LoadExpectedRows(list)) {
    ExpectedAPK* apk = nullptr;
    for (ExpectedAPK& a : apks) {
      if (a.apk == row.apk) apk = &a;
    }
    if (apk == nullptr) {
      apks.emplace_back();
      apk = &apks.back();
      apk->apk = row.apk;
      apk->manifest = row.manifest;
      apk->packageName = row.packageName;
      apk->versionCode = row.versionCode;
    }
    switch (row.kind) {
      case RowKind::Record:
        apk->records.push_back(row);
        apk->scanSucceeds = true;
        break;
      case RowKind::Ignored:
        apk->ignored.push_back(row);
        break;
      case RowKind::Fail:
        apk->failure = row.note;
        break;
    }
  }
  return apks;
}

}  // namespace realfixtures

}  // namespace apkinfo
