// netmail_header: the 190-byte header at the start of a stored netmail
// message ("*.MSG"). The raw bytes are kept, so a header read from a request
// and reused for its reply keeps every byte no field names.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "records/fido_node.h"
#include "records/field_macros.h"

namespace kv {

// Attribute bits this program writes; readers test only kMsgFileAttached.
inline constexpr uint16_t kMsgPrivate = 0x0001;
inline constexpr uint16_t kMsgCrash = 0x0002;
inline constexpr uint16_t kMsgFileAttached = 0x0010;
inline constexpr uint16_t kMsgKillSent = 0x0080;
inline constexpr uint16_t kMsgLocal = 0x0100;
inline constexpr uint16_t kMsgHold = 0x0200;

// Flavour codes of a node record (`NodeFlavour`, `MgrFlavour`); any other
// value is normal. Immediate means something only to a BinkleyTerm-style
// outbound (netmail/bso.h); a stored message of that flavour is normal.
enum : int {
  kFlavourNormal = 1,
  kFlavourCrash = 2,
  kFlavourHold = 3,
  kFlavourDirect = 4,
  kFlavourCrashDirect = 5,
  kFlavourHoldDirect = 6,
  kFlavourImmediate = 7,
};

// Crash (0x0002) for 2 and 5, hold (0x0200) for 3 and 6, else 0.
uint16_t FlavourAttribute(int flavour);
// 4, 5 and 6 carry a "FLAGS DIR" line.
bool FlavourIsDirect(int flavour);

// The earliest date a DOS file date can hold: 1 January 1980 00:00 at five
// hours west of UTC.
inline constexpr int64_t kEarliestMsgDate = 315550800;

// The DateTime text of a moment, local time: "05 Mar 96  14:07:33" (two
// blanks before the time, two-digit year). A moment before 1 January 1980
// is raised to it.
std::string MessageDate(int64_t seconds);

// How the header's point fields are filled.
enum class PointConvention {
  kRealPoints,   // the point numbers themselves (0 for a node)
  kPointMarker,  // 65535 when the address has a point other than 0, else 0
};

struct netmail_header {
  static constexpr size_t kSize = 190;
  static constexpr uint16_t kPointMarkerValue = 0xFFFF;

  std::array<uint8_t, kSize> raw{};

  KV_TEXT(FromUser, 0, 36)
  KV_TEXT(ToUser, 36, 36)
  KV_TEXT(Subject, 72, 72)
  KV_TEXT(DateTime, 144, 20)
  KV_I16(TimesRead, 164)
  KV_I16(DestNode, 166)
  KV_I16(OrigNode, 168)
  KV_I16(Cost, 170)
  KV_I16(OrigNet, 172)
  KV_I16(DestNet, 174)
  KV_I16(DestZone, 176)
  KV_I16(OrigZone, 178)
  KV_I16(DestPoint, 180)
  KV_I16(OrigPoint, 182)
  KV_I16(ReplyTo, 184)
  KV_U16(Attribute, 186)
  KV_I16(NextReply, 188)

  void Clear() { raw.fill(0); }

  // Origin or destination numbers, points by the given convention.
  void SetOrig(int zone, int net, int node, int point, PointConvention pc);
  void SetDest(int zone, int net, int node, int point, PointConvention pc);
  void SetOrig(const FidoNode& a, PointConvention pc) {
    SetOrig(a.zone(), a.net(), a.node(), a.point(), pc);
  }
  void SetDest(const FidoNode& a, PointConvention pc) {
    SetDest(a.zone(), a.net(), a.node(), a.point(), pc);
  }

  std::string_view bytes() const {
    return std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size());
  }
  // False when data holds fewer than kSize bytes; the header is then unchanged.
  bool Decode(std::string_view data);
};

}  // namespace kv
