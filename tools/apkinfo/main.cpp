// apkinfo: the module's capabilities from a shell.
#include <stdio.h>
#include <string.h>

#include <exception>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/apkinfo/Batch.h"
#include "tools/apkinfo/Commands.h"
#include "tools/apkinfo/Console.h"
#include "tools/apkinfo/Inputs.h"
#include "tools/apkinfo/Module.h"
#include "tools/apkinfo/Signals.h"
#include "tools/apkinfo/Usage.h"

#ifndef APKINFO_TOOL_VERSION
#define APKINFO_TOOL_VERSION "0"
#endif

namespace apkinfo {

namespace {

int Run(int argc, char** argv) {
  CLI::App app("apkinfo: scan Android packages, build cloud queries, decode replies.", "apkinfo");
  app.set_version_flag("--version", std::string("apkinfo ") + APKINFO_TOOL_VERSION);
  app.require_subcommand(1);
  app.footer("Exit status: 0 when every input succeeded, 1 when some input failed, 2 for a usage error.\n");
  // Each command's options are built only when the command is named: the
  // whole tree cost more than the rest of a small scan's start-up.
  const auto named = [&](const char* name) { return argc > 1 && strcmp(argv[1], name) == 0; };

  ScanCommandOptions scan;
  CLI::App* scanCommand = app.add_subcommand("scan", "Scan APK files and list every record.");
  if (named("scan")) {
    CLI::Option* scanJSON =
        scanCommand->add_flag("--json", scan.json, "JSON Lines: one object per input file, in input order");
    CLI::Option* anomaliesOnly =
        scanCommand->add_flag("--anomalies", scan.anomaliesOnly,
                              "Only the malformations met, one line each: PATH: CODE at WHERE: DETAIL")
            ->excludes(scanJSON);
    scanCommand->add_flag("--no-anomalies", scan.noAnomalies, "Leave the anomaly report out (and its cost)")
        ->excludes(anomaliesOnly);
    AddJobsOption(scanCommand, scan.jobs, JobsHelp("Scan"));
    CLI::Option* recursive =
        scanCommand->add_flag("-r,--recursive", scan.recursive, "Walk directories: every regular file, sorted by path");
    scanCommand->add_option("--blob-dir", scan.blobDir, "Write each successful file's blob to DIR/<key>.blob")
        ->type_name("DIR");
    scanCommand->add_flag("--signers", scan.signers,
                          "Add each file's signers (schemes, certificates, verdict) and signing anomalies");
    scanCommand->add_flag("--verify", scan.verify, "With --signers: verify every signature (reads every entry)")
        ->needs(scanCommand->get_option("--signers"));
    CLI::Option* filesFrom =
        scanCommand
            ->add_option("--files-from", scan.filesFrom, "Also scan the paths listed in FILE, one a line (- for standard input)")
            ->type_name("FILE");
    scanCommand->add_flag("-0,--null", scan.nulSeparated, "With --files-from: each path ends with a NUL byte")
        ->needs(filesFrom);
    scanCommand
        ->add_option("--ext", scan.extensions,
                     "With -r: only files ending in one of these, e.g. .apk,.zip (default: every regular file)")
        ->type_name("LIST")
        ->check(CLI::Validator(ExtensionListError, "LIST"))
        ->needs(recursive);
    scanCommand->add_option("PATH", scan.paths, "APK files (directories with -r); none needed with --files-from");
  }

  SignersOptions signers;
  CLI::App* signersCommand = app.add_subcommand(
      "signers", "Who signed each APK, under which schemes, each certificate, and Android's verdict.");
  if (named("signers")) {
    signersCommand->add_flag("--json", signers.json, "JSON Lines: one object per input file, in input order");
    signersCommand->add_flag("--verify", signers.verify,
                             "Verify the signatures and digests Android relies on (reads every entry)");
    AddJobsOption(signersCommand, signers.jobs, JobsHelp("Read"));
    signersCommand
        ->add_option("--v4-signature", signers.v4Signature,
                     "With --verify: the v4 signature (.idsig) of the one APK given (default: <apk>.idsig beside it)")
        ->type_name("FILE")
        ->needs(signersCommand->get_option("--verify"));
    AddInputOptions(signersCommand, signers.inputs);
  }

  InfoOptions info;
  CLI::App* infoCommand = app.add_subcommand(
      "info", "One summary per package: identity, label, icon, SDK levels, permissions, features, components, "
              "native code, signers, size (text like aapt's badging).");
  if (named("info")) {
    infoCommand->add_flag("--json", info.json, "JSON Lines: one object per input file, in input order");
    infoCommand->add_flag("--verify", info.verify, "Give the signers' verdict (reads every entry)");
    infoCommand->add_flag("--digests", info.digests, "Add the MD5, SHA-1 and SHA-256 of the whole file");
    infoCommand->add_flag("--set", info.set,
                          "Read the APKs given (a folder: its .apk files) as one install set: one summary for the "
                          "package, its splits and the set's verdict");
    AddJobsOption(infoCommand, info.jobs, JobsHelp("Read"));
    AddInputOptions(infoCommand, info.inputs);
  }

  QueryOptions query;
  CLI::App* queryCommand =
      app.add_subcommand("query", "Build a cloud query packet from blobs (.blob files) or APKs, in argument order.");
  if (named("query")) {
    queryCommand->add_option("--flag", query.flag, "The host flag of the packet header (non-zero sets it), default 0")
        ->type_name("N");
    queryCommand->add_option("-o,--output", query.output, "Write the packet to FILE (default: standard output, "
                                                          "never a terminal)")
        ->type_name("FILE");
    queryCommand->add_option("INPUT", query.inputs, ".blob files or APKs")->required();
  }

  ReplyOptions reply;
  CLI::App* replyCommand = app.add_subcommand(
      "reply", "Decode a cloud reply against the same inputs, in the same order, as the query.");
  if (named("reply")) {
    replyCommand->add_flag("--compressed", reply.compressed, "The reply is zlib-compressed");
    replyCommand->add_flag("--json", reply.json, "JSON Lines: one object per input");
    replyCommand->add_option("REPLY", reply.reply, "The reply file")->required();
    replyCommand->add_option("INPUT", reply.inputs, ".blob files or APKs, as given to query")->required();
  }

  std::string mask;
  CLI::App* riskCommand = app.add_subcommand("risk", "The joined risk texts of a risk mask.");
  if (named("risk")) {
    riskCommand->add_option("MASK", mask, "Decimal, or hexadecimal with 0x")->required();
  }

  bool manifestJSON = false;
  unsigned manifestJobs = 0;
  InputSelection manifestInputs;
  CLI::App* manifestCommand = app.add_subcommand("manifest", "The manifest of an APK as XML text (UTF-8).");
  if (named("manifest")) {
    manifestCommand->add_flag("--json", manifestJSON,
                              "The manifest of each input as JSON data (JSON Lines), read from the binary XML as "
                              "Android reads it; takes many inputs");
    AddJobsOption(manifestCommand, manifestJobs, "With --json: read with N threads, 1 to 1024");
    AddInputOptions(manifestCommand, manifestInputs);
  }

  std::vector<std::string> files;
  CLI::App* isZipCommand =
      app.add_subcommand("iszip", "Tell zip files (first bytes 50 4B 03 04) from others; status 0 when all are.");
  if (named("iszip")) {
    isZipCommand->add_option("FILE", files, "Files to test")->required();
  }

  // A first word that names no command, or an option the tool does not
  // have, would otherwise be reported as a missing command.
  bool known = false;
  for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; }))
    if (argc > 1 && command->get_name() == argv[1]) known = true;
  if (argc > 1 && !known) {
    const std::string first = argv[1];
    const bool option = first.size() > 1 && first[0] == '-';
    if (!option || (first != "-h" && first != "--help" && first != "--version")) {
      ErrorLine((option ? "unknown option '" : "unknown command '") + first + "' (see apkinfo --help)");
      return kExitUsage;
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) {  // --help, --version: only a text that was written whole succeeds
      const int status = app.exit(e);
      std::cout.flush();
      if (!std::cout || fflush(stdout) != 0 || ferror(stdout)) {
        ErrorLine("cannot write the output");
        return kExitFailed;
      }
      return status;
    }
    ErrorLine(UsageMessage(app, e));
    return kExitUsage;
  }

  SetUpStdout();
  std::optional<TimedFlush> flush;
  if (!StdoutIsTerminal()) {
    // The flushing thread never takes a stop signal: it is the main
    // thread's, which can defer it.
    StopSignalsDeferred forTheThread;
    flush.emplace();
  }
  int status = kExitUsage;
  if (*scanCommand) {
    status = RunScan(scan);
  } else if (*signersCommand) {
    status = RunSigners(signers);
  } else if (*queryCommand) {
    status = RunQuery(query);
  } else if (*replyCommand) {
    status = RunReply(reply);
  } else if (*riskCommand) {
    status = RunRisk(mask);
  } else if (*infoCommand) {
    status = RunInfo(info);
  } else if (*manifestCommand) {
    if (manifestJSON) {
      status = RunManifestJSON(manifestInputs, manifestJobs);
    } else if (manifestInputs.paths.size() != 1 || manifestInputs.recursive || !manifestInputs.filesFrom.empty()) {
      ErrorLine("manifest: the XML text is of one APK; --json reads many (see apkinfo manifest --help)");
      status = kExitUsage;
    } else {
      status = RunManifest(manifestInputs.paths[0]);
    }
  } else if (*isZipCommand) {
    status = RunIsZip(files);
  }
  ReleaseParser();
  return status;
}

}  // namespace

}  // namespace apkinfo

using namespace apkinfo;

int main(int argc, char** argv) {
  // Input never makes the tool crash; what is left is running out of memory
  // or a fault of the system, reported in one line like any other error.
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    ErrorLine("out of memory");
  } catch (const std::exception& e) {
    ErrorLine(std::string("internal error: ") + e.what());
  }
  return kExitFailed;
}
