#include "tic/hatch.h"

#include <cstdio>
#include <string>
#include <vector>

#include "filebase/adopt.h"
#include "filebase/history.h"
#include "netmail/msg_store.h"
#include "platform/ascii.h"
#include "platform/dos_paths.h"
#include "records/area_record.h"
#include "records/fido_node.h"
#include "records/system_record.h"
#include "run/run_context.h"
#include "support/log.h"
#include "tic/export.h"
#include "tic/forward_copy.h"
#include "tic/outbound_queue.h"
#include "tic/sender.h"
#include "tic/tic_record.h"
#include "tic/unique_name.h"

namespace kv {
namespace {

std::string Hex8(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(v));
  return buf;
}

// The address a hatched file comes from: the first of our addresses the
// echo uses, else the one the export sends from.
std::string HatchAddress(const SystemRecord& sys, const EchoRecord& echo) {
  for (size_t i = 0; i < SystemRecord::kAddressCount && i < EchoRecord::kAkaCount; ++i) {
    if (echo.AkaUse(i) != 0 && !sys.Addresses(i).empty()) return FidoNode(sys.Addresses(i)).text();
  }
  return OurEchoAddress(sys, echo).text;
}

// Counters stop at their largest value.
int32_t AddClamped(int32_t value, int64_t add) {
  int64_t sum = static_cast<int64_t>(value) + add;
  return static_cast<int32_t>(sum > INT32_MAX ? INT32_MAX : sum);
}

}  // namespace

std::optional<uint64_t> Hatcher::FindEcho(const std::string& tag) {
  auto known = chosen_.find(tag);
  if (known != chosen_.end()) return known->second;

  if (!opened_) {
    opened_ = true;
    Status s =
        echoes_.Open(ctx_.env, ctx_.ProgramFile(EchoRecord::kFileName), OpenMode::kReadWrite);
    if (!s.ok()) ctx_.Log("Error     : Cannot open FECHO.DAT : " + s.ToString(), '!');
  }
  std::optional<uint64_t> equal, containing;
  if (echoes_.is_open()) {
    Status s = echoes_.Scan([&](uint64_t i, const EchoRecord& echo) {
      const std::string echo_tag = echo.EchoTag();
      if (EqualsNoCase(echo_tag, tag)) {
        equal = i;
        return false;
      }
      if (!containing && echo_tag.find(tag) != std::string::npos) containing = i;
      return true;
    });
    if (!s.ok()) ctx_.Log("Error     : Reading FECHO.DAT : " + s.ToString(), '!');
  }
  std::optional<uint64_t> at = equal ? equal : containing;
  if (!at) ctx_.Log("Error     : No file echo for " + LogSafe(tag) + ", nothing hatched", '!');
  chosen_.emplace(tag, at);
  return at;
}

bool Hatcher::Hatch(const AdoptedFile& file, HistoryRecord* history) {
  std::optional<uint64_t> at = FindEcho(file.area->AdoptEchoTag());
  if (!at) return false;
  EchoRecord echo;
  Status s = echoes_.Read(*at, &echo);
  if (!s.ok()) {
    ctx_.Log("Error     : Reading FECHO.DAT : " + s.ToString(), '!');
    return false;
  }

  // Nothing of an earlier file of the run may travel with this one (a
  // Replaces or Magic line would make the downlinks delete or rename
  // another file).
  TicRecord tic;
  tic.Clear();
  const std::string ours = HatchAddress(ctx_.sys, echo);
  tic.SetHoldDir(ctx_.sys.PassThruDir());
  tic.SetFromAddr(ours);
  tic.SetOriginAddr(ours);
  tic.SetSourcePath(file.path);
  tic.SetAreaTag(echo.EchoTag());
  tic.SetFileName(file.name);
  tic.SetCrcText(Hex8(file.crc));
  history->SetHisSender(ours);
  history->SetHisEchoTag(echo.EchoTag());

  // The downlinks' copy waits in PassThruDir like a forwarded file's.
  bool sent = true, copied = false;
  if (HasDownlink(echo, tic)) {
    switch (PutForwardCopy(ctx_, file.path, file.name)) {
      case ForwardCopyResult::kMade:
        copied = true;
        break;
      case ForwardCopyResult::kSameWaiting:
        break;
      case ForwardCopyResult::kOtherWaiting:
        ctx_.Log("Error     : " + DosPaths::Join(ctx_.sys.PassThruDir(), file.name) +
                     " still waiting to be sent",
                 '!');
        sent = false;
        break;
      case ForwardCopyResult::kFailed:
        ctx_.Log("Error     : Copying " + file.path + " to Passthru", '!');
        sent = false;
        break;
    }
  }
  bool exported = false;
  if (sent) {
    std::vector<std::string> queued;
    ExportJob job;
    job.tic = &tic;
    job.echo = &echo;
    job.desc = file.desc;
    job.history = history;
    job.outbound = ctx_.outbound;
    job.from_tic = false;
    job.sent = &queued;
    sent = Export(ctx_, job);
    exported = true;
    // A copy that no outbound entry names would wait for nothing.
    if (!sent && copied && queued.empty()) {
      if (std::optional<std::string> host =
              ctx_.Host(DosPaths::Join(ctx_.sys.PassThruDir(), file.name))) {
        ctx_.env->Delete(*host);
      }
    }
  }

  if (sent) {
    history->SetHisFlags(static_cast<uint16_t>(history->HisFlags() | HistoryRecord::kHatched));
    echo.SetEchoFilesHatched(AddClamped(echo.EchoFilesHatched(), 1));
    echo.SetEchoKBytesHatched(
        AddClamped(echo.EchoKBytesHatched(), static_cast<int64_t>(file.size / 1024)));
    ctx_.Log("Hatched   : " + file.name + " into " + echo.EchoTag(), '-');
  } else {
    ctx_.Report("ERROR     : Failed to Hatch : " + file.name, '!');
  }
  // The export counted the downlinks it reached, even when it stopped.
  if (exported) {
    Status w = echoes_.Rewrite(*at, echo);
    if (!w.ok()) ctx_.Log("Error     : Writing FECHO.DAT : " + w.ToString(), '!');
  }
  return sent;
}

void AdoptAndHatch(RunContext& ctx) {
  // One listing of the netmail directory numbers every attach message, one
  // of PassThruDir names every TIC.
  MsgNumberScope numbers(ctx.msg_numbers);
  UniqueNameScope names(ctx.unique_names);
  Hatcher hatcher(ctx);
  AdoptHatch hatch;
  if ((ctx.sys.SystemFlags() & SystemRecord::kFlagHatchAdoptions) != 0) {
    hatch.send = [&hatcher](const AdoptedFile& file, HistoryRecord* history) {
      hatcher.Hatch(file, history);
    };
  }
  hatch.finish = [&ctx] {
    if (ctx.outbound != nullptr && ctx.outbound->Count() > 0) ctx.outbound->Pack();
  };
  AdoptOrphans(ctx, hatch);
}

}  // namespace kv
