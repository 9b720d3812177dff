#include "tic/forward_copy.h"

#include <memory>
#include <optional>
#include <string>

#include "filebase/crc.h"
#include "platform/dos_paths.h"
#include "run/run_context.h"
#include "support/file_copy.h"

namespace kv {

ForwardCopyResult PutForwardCopy(RunContext& ctx, std::string_view source, std::string_view name) {
  const std::string dest = DosPaths::Join(ctx.sys.PassThruDir(), name);
  std::optional<std::string> dest_host = ctx.Host(dest);
  if (!dest_host) return ForwardCopyResult::kFailed;
  std::optional<std::string> src_host = ctx.Host(source);
  // A file of the same name may still wait for a downlink: the same file
  // (an earlier run stopped after copying) is used as it is; a different
  // one is never overwritten.
  FileInfo waiting;
  if (ctx.env->Stat(*dest_host, &waiting).ok()) {
    uint32_t a = 0, b = 0;
    FileInfo src;
    bool same = waiting.is_regular && src_host && ctx.env->Stat(*src_host, &src).ok() &&
                src.size == waiting.size && Crc32File(ctx.env, *src_host, &a).ok() &&
                Crc32File(ctx.env, *dest_host, &b).ok() && a == b;
    return same ? ForwardCopyResult::kSameWaiting : ForwardCopyResult::kOtherWaiting;
  }
  ctx.Show("Copying File to OutBound Directory, Please Wait...");
  if (ctx.copier == nullptr) return ForwardCopyResult::kFailed;
  std::unique_ptr<RandomFile> made;
  Status s = ctx.env->Open(*dest_host, OpenMode::kCreateExclusive, &made);
  if (s.IsExists()) return ForwardCopyResult::kOtherWaiting;
  bool ok = s.ok() && made->Close().ok() && ctx.copier->Copy(source, dest, true) == kCopyOk;
  // The copier does nothing for a source that has gone.
  FileInfo src, copy;
  ok = ok && src_host && ctx.env->Stat(*src_host, &src).ok() &&
       ctx.env->Stat(*dest_host, &copy).ok() && copy.is_regular && copy.size == src.size;
  if (!ok) {
    if (s.ok()) ctx.env->Delete(*dest_host);
    return ForwardCopyResult::kFailed;
  }
  return ForwardCopyResult::kMade;
}

}  // namespace kv
