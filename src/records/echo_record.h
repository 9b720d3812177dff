// FECHO.DAT: one 3042-byte record per file echo, with 250 link slots.
// Fields are read and written at their fixed offsets in `raw`, so the bytes
// that no field names survive every rewrite.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "records/fido_node.h"
#include "records/field_macros.h"

namespace kv {

struct EchoRecord {
  static constexpr size_t kSize = 3042;
  static constexpr const char* kFileName = "FECHO.DAT";
  static constexpr size_t kAkaCount = 50;
  static constexpr size_t kLinkCount = 250;

  std::array<uint8_t, kSize> raw{};

  KV_TEXT(EchoTag, 0, 31)
  KV_TEXT(EchoDesc, 31, 65)
  KV_TEXT(HomeArea, 96, 31)
  KV_U8(EchoGroup, 127)
  KV_U16(EchoFlags, 128)
  KV_TEXT(AnnounceParam, 132, 31)
  KV_TEXT(DescSuffix, 163, 31)
  KV_TEXT(EchoArea, 194, 31)
  KV_TEXT(AnnounceArea, 225, 31)
  static constexpr size_t kAkaUseOff = 256;
  static constexpr size_t kLinkZoneOff = 507;
  static constexpr size_t kLinkNetOff = 1009;
  static constexpr size_t kLinkNodeOff = 1511;
  static constexpr size_t kLinkPointOff = 2013;
  static constexpr size_t kLinkFlagsOff = 2515;
  KV_U8(OriginIndex, 2766)
  KV_I32(EchoFilesIn, 2767)
  KV_I32(EchoKBytesIn, 2771)
  KV_I32(EchoFilesOut, 2775)
  KV_I32(EchoKBytesOut, 2779)
  KV_I32(EchoFilesHatched, 2783)
  KV_I32(EchoKBytesHatched, 2787)

  // EchoFlags bits.
  static constexpr uint16_t kPassThrough = 0x0001;
  static constexpr uint16_t kAnnounce = 0x0002;
  static constexpr uint16_t kMagic = 0x0004;
  static constexpr uint16_t kForward = 0x0010;
  static constexpr uint16_t kFileIdDiz = 0x0020;
  static constexpr uint16_t kNoKillSent = 0x0040;  // outbound entries keep their files
  static constexpr uint16_t kDeleteTic = 0x0100;
  static constexpr uint16_t kDeleteFile = 0x0200;
  // LinkFlags bits.
  static constexpr uint8_t kLinkManager = 0x01;  // added by the area manager
  static constexpr uint8_t kLinkUplink = 0x02;   // files accepted from it, never sent to it
  static constexpr uint8_t kLinkMaySend = 0x04;  // may send into the echo and receives

  uint8_t AkaUse(size_t i) const { return raw[kAkaUseOff + i]; }
  void SetAkaUse(size_t i, uint8_t v) { raw[kAkaUseOff + i] = v; }

  // Raw link slot fields (the point exactly as stored).
  int16_t LinkZone(size_t i) const { return GetI16(raw, kLinkZoneOff + 2 * i); }
  int16_t LinkNet(size_t i) const { return GetI16(raw, kLinkNetOff + 2 * i); }
  int16_t LinkNode(size_t i) const { return GetI16(raw, kLinkNodeOff + 2 * i); }
  int16_t StoredLinkPoint(size_t i) const { return GetI16(raw, kLinkPointOff + 2 * i); }
  // A stored point of -1 reads as 0.
  int16_t LinkPoint(size_t i) const {
    int16_t p = StoredLinkPoint(i);
    return p == -1 ? 0 : p;
  }
  uint8_t LinkFlags(size_t i) const { return raw[kLinkFlagsOff + i]; }
  void SetLinkZone(size_t i, int16_t v) { PutI16(raw, kLinkZoneOff + 2 * i, v); }
  void SetLinkNet(size_t i, int16_t v) { PutI16(raw, kLinkNetOff + 2 * i, v); }
  void SetLinkNode(size_t i, int16_t v) { PutI16(raw, kLinkNodeOff + 2 * i, v); }
  void SetLinkPoint(size_t i, int16_t v) { PutI16(raw, kLinkPointOff + 2 * i, v); }
  void SetLinkFlags(size_t i, uint8_t v) { raw[kLinkFlagsOff + i] = v; }

  // A slot whose net is 0 or less is free, whatever its other fields hold.
  bool LinkUsed(size_t i) const { return LinkNet(i) > 0; }
  // The slot's address with the point shown.
  FidoNode LinkAddress(size_t i) const {
    return FidoNode(LinkZone(i), LinkNet(i), LinkNode(i), LinkPoint(i), true);
  }
  // Fills slot i; a negative point is stored as 0.
  void SetLink(size_t i, const FidoNode& a, uint8_t flags);
  // Zeroes every field of slot i.
  void ClearLink(size_t i);
  // First free slot, or -1 when all 250 are used.
  int FindFreeLink() const;
  // First used slot with the same canonical address, or -1.
  int FindLink(const FidoNode& a) const;
  int FindLink(std::string_view address) const;

  bool HasFlag(uint16_t bit) const { return (EchoFlags() & bit) != 0; }
  // Pass-through when the flag says so or no file area receives the files.
  bool IsPassThrough() const { return HasFlag(kPassThrough) || EchoArea().empty(); }
  // A sender may send into the echo when one of its slots is an uplink or
  // may send.
  bool MaySend(std::string_view address) const;
  // Files go to every used slot that is not an uplink and is not the sender.
  bool ReceivesFrom(size_t i, std::string_view sender) const;

  // What a rewrite stores: stored points of -1 become 0.
  void NormalizeForWrite();
};

}  // namespace kv
