// NODES.DAT: one 902-byte record per node this system exchanges files with.
// Fields are read and written at their fixed offsets in `raw`, so the bytes
// that no field names survive every rewrite.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "records/field_macros.h"

namespace kv {


struct NodeRecord {
  static constexpr size_t kSize = 902;
  static constexpr const char* kFileName = "NODES.DAT";
  static constexpr size_t kGroupCount = 256;
  static constexpr size_t kUplinkListCount = 15;
  // NodeSysop of a record added automatically.
  static constexpr std::string_view kNewSysop = "New Sysop";

  std::array<uint8_t, kSize> raw{};

  KV_TEXT(NodeAddress, 0, 21)
  KV_TEXT(AltAddress, 21, 21)
  KV_TEXT(NodeSysop, 42, 31)
  KV_TEXT(NodePassword, 73, 31)
  static constexpr size_t kGroupAccessOff = 104;
  KV_TEXT(TemplateArea, 391, 31)
  KV_TEXT(TemplateEcho, 422, 31)
  KV_TEXT(RequestArea, 453, 31)
  KV_TEXT(AnnounceParam1, 484, 31)
  KV_TEXT(AnnounceParam2, 515, 31)
  KV_TEXT_ARRAY(UplinkLists, 546, 13, kUplinkListCount)
  KV_TEXT(UplinkMgrName, 741, 15)
  KV_TEXT(ListUnpackTarget, 756, 32)
  KV_I8(NodeFlavour, 788)
  KV_U16(NodeLevel, 789)
  KV_I32(RequestResetDay, 793)
  KV_I16(KBytesToday, 797)
  KV_I16(FilesToday, 799)
  KV_I16(MaxKBytesDay, 801)
  KV_I16(MaxFilesDay, 803)
  KV_I32(KBytesSent, 805)
  KV_I32(FilesSent, 809)
  KV_I32(KBytesReceived, 813)
  KV_I32(FilesReceived, 817)
  KV_I32(KBytesSent2, 821)
  KV_I32(FilesSent2, 825)
  KV_U8(NodeFlags, 837)
  KV_U8(NodeFlags2, 838)
  KV_I32(StatsResetDay, 843)
  KV_I16(ListsReturned, 847)
  KV_I16(RequestsServed, 853)
  KV_I32(KBytesRequested, 859)
  KV_U16(CleanupDays, 869)
  KV_U8(AutoAreaMode, 871)
  KV_U8(MgrFlavour, 872)
  KV_U8(TicMode, 875)
  KV_TEXT(PackArchiver, 876, 4)
  KV_U16(MaxArchiveK, 880)

  // NodeFlags / NodeFlags2 bits.
  static constexpr uint8_t kMayRequest = 0x20;
  static constexpr uint8_t kTicToLdesc = 0x01;  // NodeFlags2: "To" and "Ldesc" lines
  // Flavour codes (NodeFlavour, MgrFlavour).
  static constexpr int kNormal = 1, kCrash = 2, kHold = 3, kDirect = 4, kCrashDirect = 5,
                       kHoldDirect = 6, kImmediate = 7;
  // TicMode values.
  static constexpr uint8_t kFilesOnly = 1, kPackTics = 2, kFilesAndTics = 3,
                           kPackFilesOnly = 4, kPackBoth = 5;
  // AutoAreaMode values; any other value makes a pass-through echo.
  static constexpr uint8_t kAutoNone = 1, kAutoEchoAndArea = 2, kAutoEchoToArea = 3;

  uint8_t GroupAccess(size_t g) const { return raw[kGroupAccessOff + g]; }
  void SetGroupAccess(size_t g, uint8_t v) { raw[kGroupAccessOff + g] = v; }
  bool MayUseGroup(uint8_t g) const { return GroupAccess(g) != 0; }

  // The address used for matching and as destination: AltAddress when set.
  std::string MatchAddress() const {
    std::string alt = AltAddress();
    return alt.empty() ? NodeAddress() : alt;
  }

  // The daily counters move on to `today` (a day number) when their reset
  // day is earlier; returns whether anything changed.
  bool ResetDailyCounters(int32_t today);
};

}  // namespace kv
