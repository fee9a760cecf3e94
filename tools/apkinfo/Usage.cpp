#include "tools/apkinfo/Usage.h"

#include <initializer_list>
#include <vector>

#include <CLI/CLI.hpp>

namespace apkinfo {

namespace {

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) words.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Splits "HEAD<separator>TAIL" at the first separator (s is a copy: head or
// tail may be the string split).
bool Split(std::string s, const std::string& separator, std::string& head, std::string& tail) {
  size_t at = s.find(separator);
  if (at == std::string::npos) return false;
  head = s.substr(0, at);
  tail = s.substr(at + separator.size());
  return true;
}

bool OneWord(const std::string& s) { return !s.empty() && s.find(' ') == std::string::npos; }

// The parser's words for one error, in ours. The parser's texts are fixed
// by its version; a text not known here keeps its words, in lower case.
std::string Reword(const CLI::ParseError& error) {
  const std::string what = error.what();
  std::string a, b, c, d;
  if (what == "A subcommand is required") return "no command given";
  if (EndsWith(what, " is required") && OneWord(a = what.substr(0, what.size() - 12))) return "no " + a + " given";
  // "--jobs: Value abc not in range 1 to 1024"
  if (Split(what, ": Value ", a, b) && OneWord(a) && Split(b, " not in range ", b, c) && Split(c, " to ", c, d))
    return a + " " + b + ": not a number from " + c + " to " + d;
  // "Could not convert: --jobs = abc"
  if (StartsWith(what, "Could not convert: ") && Split(what.substr(19), " = ", a, b) && OneWord(a))
    return a + " " + b + ": not a valid value";
  // "--blob-dir: 1 required DIR missing"
  if (EndsWith(what, " missing") && Split(what, ": ", a, b) && OneWord(a) && b.find(" required ") != std::string::npos)
    return a + " needs a value";
  if (Split(what, " excludes ", a, b) && OneWord(a) && OneWord(b)) return a + " and " + b + " cannot be given together";
  if (Split(what, " requires ", a, b) && OneWord(a) && OneWord(b)) return a + " needs " + b;
  for (const char* lead : {"The following argument was not expected: ", "The following arguments were not expected: "}) {
    if (!StartsWith(what, lead)) continue;
    std::string out;
    for (const std::string& e : Words(what.substr(std::char_traits<char>::length(lead)))) {
      if (!out.empty()) out += "; ";
      out += (e.size() > 1 && e[0] == '-' ? "unknown option '" : "unexpected argument '") + e + "'";
    }
    if (!out.empty()) return out;
  }
  std::string out = what;
  if (!out.empty() && out[0] >= 'A' && out[0] <= 'Z' && !(out.size() > 1 && out[1] >= 'A' && out[1] <= 'Z'))
    out[0] = static_cast<char>(out[0] - 'A' + 'a');
  return out;
}

}  // namespace

std::string UsageMessage(const CLI::App& app, const CLI::ParseError& error) {
  std::string command;
  for (const CLI::App* sub : const_cast<CLI::App&>(app).get_subcommands()) command = sub->get_name();
  std::string text = Reword(error);
  if (command.empty()) {
    if (text == "no command given") return NoCommandMessage(app);
    return text + " (see apkinfo --help)";
  }
  return command + ": " + text + " (see apkinfo " + command + " --help)";
}

std::string NoCommandMessage(const CLI::App& app) {
  std::string names;
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    if (!names.empty()) names += ", ";
    names += sub->get_name();
  }
  return "no command given: one of " + names + " (see apkinfo --help)";
}

}  // namespace apkinfo

