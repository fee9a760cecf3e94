// Usage errors in the tool's own voice: what the argument parser found
// wrong, said as every other error of the tool is said.
#ifndef APKINFO_TOOLS_APKINFO_USAGE_H
#define APKINFO_TOOLS_APKINFO_USAGE_H

#include <string>

namespace CLI {
class App;
class ParseError;
}  // namespace CLI

namespace apkinfo {

// The message for a parse error of app (without the "apkinfo: " prefix):
// "<command>: <what>: <why> (see apkinfo <command> --help)", lower case,
// naming the command being parsed when there was one.
std::string UsageMessage(const CLI::App& app, const CLI::ParseError& error);

// The message when no command was given: the commands to choose from.
std::string NoCommandMessage(const CLI::App& app);

}  // namespace apkinfo

#endif
