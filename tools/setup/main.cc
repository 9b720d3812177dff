// kestova-setup: writes a Kestova system's record files from one TOML
// configuration, checks a configuration, or prints existing record files
// back as a configuration.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/env.h"
#include "schema.h"
#include "setup.h"

namespace {

// Exit codes.
constexpr int kOk = 0;
constexpr int kInvalid = 1;  // the configuration has errors; nothing written
constexpr int kUsage = 2;
constexpr int kIoError = 3;
constexpr int kRunActive = 4;  // DONTSCAN.NOW is held by a run

// Every malformed command line ends here, so all of them exit with 2 after the text goes to
// standard error.
int Usage() {
  std::fputs(
      "Usage: kestova-setup write [--dir DIR] [--mkdirs] CONFIG.toml\n"
      "       kestova-setup check CONFIG.toml\n"
      "       kestova-setup dump [--dir DIR]\n"
      "       kestova-setup archivers\n"
      "\n"
      "write   checks CONFIG and writes SYSINFO.DAT, FAREAS.DAT, FECHO.DAT, NODES.DAT\n"
      "        (and DRIVES.CFG when it has a [drives] section, KESTOVA.CFG when it has\n"
      "        a [bso] section) into DIR (default: the current directory); nothing is\n"
      "        written unless all of CONFIG is valid.\n"
      "        --mkdirs also creates every directory the configuration names.\n"
      "check   only checks CONFIG.\n"
      "dump    prints the record files in DIR as a configuration that writes them\n"
      "        back byte for byte.\n"
      "archivers prints the built-in archiver table as [[archiver]] tables to edit.\n",
      stderr);
  return kUsage;
}

// Prefixes the program's name; the caller picks the exit code.
int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "kestova-setup: %s\n", message.c_str());
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage();
  const std::string command = args[0];
  std::string dir = ".";
  std::string config;
  bool make_dirs = false;
  // Options are parsed the same way for every command before the command is looked at, and later
  // steps reject what a command does not take. "--dir" as the last word has no value and so is a
  // usage error, as is a second file name or any other dash word.
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--dir" && i + 1 < args.size()) {
      dir = args[++i];
    } else if (args[i] == "--mkdirs") {
      make_dirs = true;
    } else if (!args[i].empty() && args[i][0] != '-' && config.empty()) {
      config = args[i];
    } else {
      return Usage();
    }
  }
  kv::Env* env = kv::Env::Default();

  // archivers takes no other word; with any, it falls through to the write/check test and gets the
  // usage text.
  if (command == "archivers" && args.size() == 1) {
    std::string text = kv::setup::BuiltInArchiverConfig();
    std::fwrite(text.data(), 1, text.size(), stdout);
    return kOk;
  }
  if (command == "dump") {
    // dump takes no configuration; its warnings go to standard error after the text, so standard
    // output holds only the configuration.
    if (!config.empty() || make_dirs) return Usage();
    std::string text;
    std::vector<std::string> warnings;
    kv::Status s = kv::setup::DumpConfig(env, dir, &text, &warnings);
    if (!s.ok()) return Fail(kIoError, s.ToString());
    std::fwrite(text.data(), 1, text.size(), stdout);
    for (const std::string& w : warnings) std::fprintf(stderr, "kestova-setup: warning: %s\n", w.c_str());
    return kOk;
  }
  if ((command != "write" && command != "check") || config.empty()) return Usage();
  // check writes nothing, so --mkdirs and a --dir other than "." are refused; an explicit "--dir
  // ." still passes.
  if (command == "check" && (make_dirs || dir != ".")) return Usage();

  std::string text;
  kv::Status s = env->ReadFileToString(config, &text);
  if (!s.ok()) return Fail(kIoError, s.ToString());
  std::error_code ec;
  // On failure absolute sets ec and returns an empty path, so base becomes empty instead of an
  // exception being thrown.
  std::filesystem::path base = std::filesystem::absolute(config, ec).parent_path();
  kv::setup::BuiltSystem built;
  kv::setup::Diagnostics diag;
  // All diagnostics are printed with their count, and the exit is 1 with nothing written.
  if (!kv::setup::BuildConfig(text, config, base.string(), &built, &diag)) {
    for (const auto& d : diag) std::fprintf(stderr, "%s\n", d.ToString().c_str());
    std::fprintf(stderr, "kestova-setup: %zu error%s; nothing written\n", diag.size(),
                 diag.size() == 1 ? "" : "s");
    return kInvalid;
  }
  // Warnings do not stop a write; they go to standard error without the program prefix.
  for (const std::string& w : built.warnings) std::fprintf(stderr, "warning: %s\n", w.c_str());
  if (command == "check") return kOk;

  s = kv::setup::WriteSystem(env, dir, built, kv::setup::WriteOptions{make_dirs});
  // IsExists is tested before ok, so a run holding DONTSCAN.NOW gives exit 4 with just the
  // message, not the I/O error form.
  if (s.IsExists()) return Fail(kRunActive, s.message());
  if (!s.ok()) return Fail(kIoError, s.ToString());
  // Reports each file in built.files with its byte count once WriteSystem has returned ok.
  for (const auto& f : built.files) {
    std::printf("Wrote %s (%zu bytes)\n", f.name.c_str(), f.bytes.size());
  }
  return kOk;
}
