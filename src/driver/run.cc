#include "driver/run.h"

#include <cstdio>
#include <new>
#include <span>

#include "archive/clean_directory.h"
#include "archive/kv_archive.h"
#include "areamgr/area_manager.h"
#include "driver/program_dir.h"
#include "driver/semaphore.h"
#include "driver/switches.h"
#include "driver/sysinfo.h"
#include "driver/timer.h"
#include "filebase/dupebase.h"
#include "filebase/history.h"
#include "filebase/listings.h"
#include "filebase/maintenance.h"
#include "filebase/uplink_lists.h"
#include "filebase/uploads.h"
#include "netmail/bso_writer.h"
#include "platform/clock.h"
#include "platform/dos_paths.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "records/area_record.h"
#include "records/lookups.h"
#include "records/node_record.h"
#include "requests/request_service.h"
#include "run/debris.h"
#include "run/kvstat.h"
#include "run/run_context.h"
#include "run/run_records.h"
#include "support/file_copy.h"
#include "support/log.h"
#include "support/screen.h"
#include "tic/file_echo.h"
#include "tic/hatch.h"
#include "tic/outbound_queue.h"
#include "tic/zic.h"

namespace kv {

std::string ActiveLine(int64_t elapsed_seconds) {
  ElapsedSplit s = SplitElapsed(elapsed_seconds);
  char buf[64];
  std::snprintf(buf, sizeof buf, "Active    : %02i:%02i:%02i", s.hours, s.minutes, s.seconds);
  return buf;
}

namespace {

constexpr std::string_view kDriveMapName = "DRIVES.CFG";

// Everything one run owns, destroyed in reverse order of creation when the
// run ends by any road.
class Run {
 public:
  Run(const std::vector<std::string>& args, DriverOptions& opts)
      : args_(args), opts_(opts), env_(opts.env ? opts.env : Env::Default()), paths_(env_) {}

  ~Run() {
    if (console_ && opts_.inspect_screen) opts_.inspect_screen(*console_);
  }

  int Execute();

 private:
  int Start();
  int LoadHostSettings();
  void RunOperations();
  void End();
  void ChooseScreenMode();
  void OpenMainWindow();

  const std::vector<std::string>& args_;
  DriverOptions& opts_;
  Env* env_;
  DosPaths paths_;
  RunContext ctx_;

  std::unique_ptr<Console> console_;
  // The controlling terminal's keyboard, opened when Escape is first
  // polled.
  std::unique_ptr<Terminal> keyboard_;
  bool keyboard_opened_ = false;
  std::unique_ptr<Semaphore> semaphore_;
  std::string takeover_note_;
  std::vector<std::string> warnings_;
  std::unique_ptr<TTimer> timer_;
  std::unique_ptr<KVStat> stats_;
  std::unique_ptr<FileCopy> copier_;
  std::unique_ptr<TLog> log_;
  std::unique_ptr<KVArchive> archivers_;
  std::unique_ptr<Drives> drives_;
  std::unique_ptr<DupeBase> dupes_;
  std::unique_ptr<BsoNetmailWriter> bso_writer_;
  std::unique_ptr<BTTic> outbound_;
  std::unique_ptr<AreaRecord> bad_files_;
  std::unique_ptr<ConsoleChildHook> hook_;
  SavedRegion main_window_;
  bool status_window_opened_ = false;
};

int Run::Execute() {
  try {
    int code = Start();
    if (code >= 0) return code;
    RunOperations();
    End();
    return 0;
  } catch (const std::bad_alloc&) {
    // An object of the run could not be had; the semaphore goes with the
    // run like on every other exit.
    return kExitNoMemory;
  }
}

// The start of a run; -1 when the operations are to run, else the exit code.
int Run::Start() {
  InitTimeZone();
  ctx_.env = env_;
  ctx_.paths = &paths_;

  // ProgramDir becomes the current directory, so record files opened by
  // bare name are the ones beside the program.
  ctx_.program_dir = EnterProgramDir(env_, ProgramDirOf(args_.empty() ? "" : args_[0]));

  std::unique_ptr<ScreenDevice> device = std::move(opts_.device);
  if (!device && opts_.open_terminal) device = OpenControllingTerminal();
  console_ = std::make_unique<Console>(opts_.out, std::move(device));
  ctx_.console = console_.get();
  if (opts_.open_terminal) {
    ctx_.escape_pressed = [this] {
      if (!keyboard_opened_) {
        keyboard_ = Terminal::Open();
        keyboard_opened_ = true;
      }
      return keyboard_ != nullptr && keyboard_->EscapePressed();
    };
  }
  timer_ = std::make_unique<TTimer>(env_);
  stats_ = std::make_unique<KVStat>();
  ctx_.stats = stats_.get();
  copier_ = std::make_unique<FileCopy>(env_, &paths_);
  ctx_.copier = copier_.get();
  bad_files_ = std::make_unique<AreaRecord>();
  ctx_.bad_files_area = bad_files_.get();

  Console& con = *console_;
  con.WriteLineAtCursor(kBanner, 3);
  con.WriteLineAtCursor(kNoticeLine, 15);

  std::string detail;
  switch (Semaphore::Take(env_, ctx_.program_dir, &semaphore_, &detail)) {
    case Semaphore::Result::kTaken:
      break;
    case Semaphore::Result::kTakenOver:
      takeover_note_ = "Semaphore : DONTSCAN.NOW of a run that ended (" + LogSafe(detail) +
                       ") taken over";
      break;
    case Semaphore::Result::kBusy:
      con.PrintLine("Error : Kestova is Already Active on Another Node!");
      return kExitAlreadyActive;
    case Semaphore::Result::kError:
      con.PrintLine("Error : Cannot Create DONTSCAN.NOW (" + detail + ")");
      return kExitSemaphoreError;
  }

  Switches sw = ParseSwitches(std::vector<std::string>(args_.begin() + (args_.empty() ? 0 : 1),
                                                       args_.end()));
  if (sw.help) {
    con.Print(UsageText());
    return 0;
  }
  ctx_.switches = sw.operations;
  ctx_.zic = sw.zic;

  con.WriteLineAtCursor("Checking System Setup, Please Wait...", 3);
  // Child programs need no swapping here; SWAPDIR is only reported by the
  // runner.
  con.set_roles(con.DisplayCombinationCode() >= 4 ? ColourRoles::Colour() : ColourRoles::Mono());

  // Directory settings are DOS paths; the drive map lies beside the
  // program.
  Status drives = paths_.LoadDriveMap(ctx_.ProgramFile(kDriveMapName));
  if (!drives.ok()) con.PrintLine("Error : " + drives.message());

  SystemCheck check = LoadAndValidateSystemRecord(env_, paths_, ctx_.program_dir, &ctx_.sys);
  for (const SystemCheckMessage& m : check.messages) {
    con.PrintLine(m.text);
    if (m.exit_code == 0) warnings_.push_back(m.text);
  }
  if (check.exit_code != 0) return check.exit_code;
  int host_code = LoadHostSettings();
  if (host_code != 0) return host_code;
  // The warning says so: no announcements without their directory.
  if (check.announce_dir_missing) ctx_.switches &= static_cast<uint16_t>(~kSwAnn);

  ChooseScreenMode();

  const SystemRecord& sys = ctx_.sys;
  std::string marks = sys.LogAllMarks() == 'Y' ? std::string("-+#!*") : sys.LogMarks();
  std::string log_path;
  if (!sys.LogPath().empty()) log_path = paths_.ToHostForCreate(sys.LogPath()).value_or("");
  log_ = std::make_unique<TLog>(env_, sys.LogStyle(), log_path, std::string(kLogTitle), marks);
  ctx_.log = log_.get();

  archivers_ = std::make_unique<KVArchive>(&paths_, ctx_.program_dir);
  archivers_->LoadTable();
  ctx_.archivers = archivers_.get();
  drives_ = std::make_unique<Drives>(env_, &paths_, sys.CdromDrives(), sys.MinFreeSpaceK());
  ctx_.drives = drives_.get();

  log_->WriteRunHeader('-', TLog::kBlankBefore);
  if (!takeover_note_.empty()) ctx_.Log(takeover_note_, '!');
  // The checks ran before the log existed; warnings that let the run go on
  // are kept in it too.
  for (const std::string& w : warnings_) ctx_.Log(w, '*');

  timer_->Reset();
  timer_->Start();

  dupes_ = DupeBase::Open(ctx_);
  ctx_.dupes = dupes_.get();
  outbound_ = std::make_unique<BTTic>(ctx_);
  ctx_.outbound = outbound_.get();
  // Mail that waited for a node the mailer held goes out first.
  if (bso_writer_) bso_writer_->SendWaiting(ctx_);

  if (!ctx_.quiet) OpenMainWindow();

  CleanDirectory(ctx_, ctx_.sys.WorkDir());
  // This run holds the semaphore: temporaries of ended runs are debris.
  RemoveDeadRunTemporaries(ctx_);

  FindBadFilesArea(ctx_);
  return -1;
}

// KESTOVA.CFG beside the record files: with a BinkleyTerm-style outbound,
// every file attach and netmail of the run goes there. 0, or the exit code.
int Run::LoadHostSettings() {
  Console& con = *console_;
  HostConfig host;
  Status s = LoadHostConfig(env_, ctx_.ProgramFile(kHostConfigName), &host);
  if (!s.ok()) {
    con.PrintLine("Error : " + s.message());
    con.PrintLine("Invalid KESTOVA.CFG, Exiting...");
    return kExitHostConfig;
  }
  if (!host.bso.enabled) return 0;
  if (!env_->IsDirectory(host.bso.outbound)) {
    con.PrintLine("Invalid BSO Outbound Directory, Exiting...");
    return kExitHostConfig;
  }
  const int main_zone = FidoNode(ctx_.sys.Addresses(0)).zone();
  ctx_.bso = host.bso;
  if (ctx_.bso.default_zone == 0) ctx_.bso.default_zone = main_zone;
  bso_writer_ = std::make_unique<BsoNetmailWriter>(BsoOutbound(ctx_.bso, main_zone));
  ctx_.netmail = bso_writer_.get();
  return 0;
}

void Run::ChooseScreenMode() {
  if (ctx_.switches & kSwQui) {
    ctx_.quiet = true;
  } else if (ctx_.switches & kSwEga) {
    ctx_.quiet = false;
  } else {
    switch (ctx_.sys.ScreenMode()) {
      case 1:
        ctx_.quiet = true;
        break;
      case 3:
        // No palette or character set to change on a terminal: the full
        // screen as mode 2, with the normal cursor.
        console_->Cursor('o');
        break;
      default:
        break;
    }
  }
}

void Run::OpenMainWindow() {
  Console& con = *console_;
  const ColourRoles& roles = con.roles();
  con.BeginFullScreen();
  hook_ = std::make_unique<ConsoleChildHook>(console_.get());
  ctx_.screen_hook = hook_.get();
  con.Cursor('h');
  con.ClearScreen();
  main_window_ = con.OpenWindow(18, 3, 62, 7, roles.window, 0);
  con.Shade(main_window_, roles.shade);
  auto centre = [](std::string_view t) { return 40 - static_cast<int>(t.size()) / 2; };
  con.PutText(kBanner, centre(kBanner), 4, roles.title);
  con.PutText(kNoticeWindow1, centre(kNoticeWindow1), 5, roles.label);
  con.PutText(kNoticeWindow2, centre(kNoticeWindow2), 6, roles.window);
  con.StatusLine("Please wait while Kestova Updates your File Areas...", Console::kRows,
                 roles.status_alt);
}

// The operations of a run in their fixed order: the condition that selects
// each, and what runs it. An operation that is not built yet says so.
struct Operation {
  const char* name;  // as its START and END lines name it
  bool (*selected)(const RunContext& ctx);
  void (*run)(RunContext& ctx);  // null: not built yet
};

bool Switch(const RunContext& ctx, uint16_t bit) { return (ctx.switches & bit) != 0; }
bool SystemFlag(const RunContext& ctx, uint16_t bit) { return (ctx.sys.SystemFlags() & bit) != 0; }

// Before the operation status window opens.
constexpr Operation kFirstOperations[] = {
    {"UPLINK LIST IMPORTING", [](const RunContext& c) { return Switch(c, kSwUpd); },
     ImportUplinkLists},
    {"FILE MANAGER",
     [](const RunContext& c) {
       return Switch(c, kSwMgr) && SystemFlag(c, SystemRecord::kFlagAreaManager);
     },
     AreaManager},
};
// After the area manager, before the file echo (the cursor is hidden again
// in between).
constexpr Operation kEchoOperations[] = {
    {"COMPRESSED TICS", [](const RunContext& c) { return c.zic; },
     [](RunContext& c) { UnpackCompressedTics(c); }},
    {"FILE ECHO", [](const RunContext& c) { return Switch(c, kSwEch); }, FileEcho},
};
// With the operation status window open.
constexpr Operation kBaseOperations[] = {
    {"DELETIONS", [](const RunContext& c) { return Switch(c, kSwDel); }, CheckDeletions},
    {"FILE MOVEMENT", [](const RunContext& c) { return Switch(c, kSwMov); }, MoveFiles},
    {"USER UPLOADS",
     [](const RunContext& c) {
       return Switch(c, kSwUpl) && SystemFlag(c, SystemRecord::kFlagUserUploads);
     },
     ReadUploads},
    {"ORPHANS", [](const RunContext& c) { return Switch(c, kSwAdo); }, AdoptAndHatch},
    {"AGE DELETE", [](const RunContext& c) { return Switch(c, kSwAge); }, AgeDelete},
    {"REQUEST PROCESSING",
     [](const RunContext& c) { return Switch(c, kSwReq) && c.sys.RequestsEnabled() == 'Y'; },
     RequestProcessing},
    // DIR listings for BbsType 1, FILES.BBS for 2, nothing for others.
    {"FILEBASE GENERATION", [](const RunContext& c) { return Switch(c, kSwBas); }, WriteListings},
    {"HISTORY TRIM",
     [](const RunContext& c) { return Switch(c, kSwHis) && c.sys.HistoryDays() > 0; },
     TrimHistory},
};

void RunEach(RunContext& ctx, std::span<const Operation> ops) {
  for (const Operation& op : ops) {
    if (!op.selected(ctx)) continue;
    if (op.run != nullptr) {
      op.run(ctx);
    } else {
      ctx.Log("Warning   : " + std::string(op.name) + " not available", '*');
    }
  }
}

void Run::RunOperations() {
  RunContext& ctx = ctx_;
  auto hide_cursor = [&] {
    if (!ctx.quiet) console_->Cursor('h');
  };

  UpdateNodeStatistics(ctx);
  RunEach(ctx, kFirstOperations);
  hide_cursor();
  RunEach(ctx, kEchoOperations);
  if ((ctx.switches != 0 || ctx.zic) && !ctx.quiet) {
    ctx.StatusWindow(1);
    status_window_opened_ = true;
  }
  hide_cursor();
  RunEach(ctx, kBaseOperations);
  // Entries queued after the last pack (by an operation after the file
  // echo) are kept in KVTICOUT.DAT for the next run, never dropped.
  if (ctx.outbound != nullptr && ctx.outbound->Count() > 0) ctx.outbound->SavePending();
}

void Run::End() {
  Console& con = *console_;
  if (!ctx_.quiet) {
    con.Cursor('o');
    if (status_window_opened_) con.StatusWindow(2);
    con.CloseWindow(main_window_);
    con.BlankRow(1, Console::kRows, Console::kCols, 0);
  }
  timer_->Stop();
  con.ClearScreen();
  // From here on the terminal shows ordinary lines again.
  con.EndFullScreen();

  if (!semaphore_->Release()) ctx_.Log("Error Deleting Semaphore Files, Please Fix ASAP!", '!');

  con.WriteLineAtCursor(kBanner, 15);
  con.WriteLineAtCursor(kNoticeLine, 11);

  stats_->WriteToLog(*log_);
  for (const std::string& line : stats_->Format()) con.PrintLine(line);

  std::string active = ActiveLine(timer_->elapsed());
  timer_->Split();
  con.WriteLineAtCursor(active, 15);
  con.NewLine();
  ctx_.Log(active, '-');
}

}  // namespace

int RunKestova(const std::vector<std::string>& args, DriverOptions options) {
  Run run(args, options);
  return run.Execute();
}

}  // namespace kv
