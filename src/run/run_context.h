// RunContext: the objects that exist once per run, created by the run driver
// and handed to every operation. The driver owns them; operations borrow.
// What a run keeps between operations (run statistics, MSGID stamps, the
// program runner's settings) lives here and nowhere else, so two runs in one
// process never share state.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dos_paths.h"
#include "platform/env.h"
#include "records/system_record.h"
#include "run/host_config.h"
#include "run/run_caches.h"
#include "support/kept_files.h"

namespace kv {

class TLog;
class Console;
class KVStat;
class FileCopy;
class Drives;
class KVArchive;
class DupeBase;
class BTTic;
class ChildScreenHook;
class NetmailWriter;
struct AreaRecord;

// Operation switches (OperationSwitches bits).
enum : uint16_t {
  kSwMgr = 0x0001,
  kSwUpl = 0x0002,
  kSwEch = 0x0004,
  kSwReq = 0x0008,
  kSwUpd = 0x0010,
  kSwAdo = 0x0020,
  kSwBas = 0x0040,
  kSwMov = 0x0080,
  kSwDel = 0x0100,
  kSwAge = 0x0200,
  kSwAnn = 0x0400,
  kSwNas = 0x0800,
  kSwEga = 0x1000,
  kSwHis = 0x2000,
  kSwQui = 0x4000,
  kSwAll = 0x2FFF,
};

struct RunContext {
  Env* env = nullptr;
  DosPaths* paths = nullptr;
  SystemRecord sys;                 // adjusted in memory, never written back
  TLog* log = nullptr;
  Console* console = nullptr;
  KVStat* stats = nullptr;
  FileCopy* copier = nullptr;
  Drives* drives = nullptr;
  KVArchive* archivers = nullptr;
  DupeBase* dupes = nullptr;
  BTTic* outbound = nullptr;
  // How netmail reaches the mailer; null: stored messages.
  NetmailWriter* netmail = nullptr;
  // The BinkleyTerm-style outbound of KESTOVA.CFG (enabled: the mailer
  // takes flow files and netmail packets, and `netmail` writes them).
  BsoSettings bso;
  AreaRecord* bad_files_area = nullptr;  // empty AreaName when there is none

  std::string program_dir;  // host path of ProgramDir (also the current directory)
  uint16_t switches = 0;    // OperationSwitches
  bool zic = false;         // ZicSwitch
  bool quiet = false;       // QuietMode

  // The program runner's settings: the directory of the DOS front-ends
  // (empty: beside the running program), and what saves and restores the
  // screen around a full-screen child (null: nothing is drawn).
  std::string frontend_dir;
  ChildScreenHook* screen_hook = nullptr;

  // Polls the keyboard for Escape without waiting; null: no keyboard.
  std::function<bool()> escape_pressed;

  // What the run keeps between its messages and names.
  MsgIdStamper msgid;
  MsgNumberCache msg_numbers;
  UniqueNameCache unique_names;
  // The record files the run appends to, kept open between appends.
  KeptFiles kept_files;

  // A message shown (standard output line in QuietMode, else the status
  // line) and logged with its mark.
  void Report(std::string_view msg, char mark);
  // Shown only.
  void Show(std::string_view msg);
  // Bytes to standard output as they are (the console's, when there is
  // one).
  void Print(std::string_view bytes);
  // Logged only.
  void Log(std::string_view msg, char mark, int flags = 0);
  // The operation status window (Console::StatusWindow); nothing in
  // QuietMode.
  void StatusWindow(int kind, std::string_view text = {});

  // Host path of a DOS path; nullopt when its drive is not mapped.
  std::optional<std::string> Host(std::string_view dos) const { return paths->ToHost(dos); }
  // Host path of a record file in ProgramDir ("FECHO.DAT"...).
  std::string ProgramFile(std::string_view name) const;
  int64_t Now() const { return env->NowSeconds(); }
  bool EscapePressed() const { return escape_pressed && escape_pressed(); }
  // Where the DOS front-ends are.
  std::string FrontEndDir() const;
};

}  // namespace kv
