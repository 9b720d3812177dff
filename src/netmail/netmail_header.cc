/*
 * Fills and reads the 190-byte stored-message header. MessageDate raises early moments before
 * formatting them. The flavour helpers map a node's flavour code to its crash or hold bit and to
 * the direct test. The address setters write zone, net and node through the named fields and the
 * point word by the chosen convention. Decode copies the raw bytes, so every unnamed byte
 * survives.
 */
#include "netmail/netmail_header.h"

#include <algorithm>

#include "support/dates.h"

namespace kv {

std::string MessageDate(int64_t seconds) {
  // Zero, negative and pre-1980 moments all become kEarliestMsgDate before DateStr formats them.
  if (seconds < kEarliestMsgDate) seconds = kEarliestMsgDate;
  return DateStr(seconds).Text(0);
}

uint16_t FlavourAttribute(int flavour) {
  switch (flavour) {
    case kFlavourCrash:
    case kFlavourCrashDirect:
      return kMsgCrash;
    case kFlavourHold:
    case kFlavourHoldDirect:
      return kMsgHold;
    default:
      return 0;
  }
}

bool FlavourIsDirect(int flavour) {
  return flavour == kFlavourDirect || flavour == kFlavourCrashDirect ||
         flavour == kFlavourHoldDirect;
}

namespace {

uint16_t PointField(int point, PointConvention pc) {
  if (pc == PointConvention::kPointMarker) {
    // With the marker convention, point 5 writes 0xFFFF and point 0 writes 0; with real points,
    // point 5 writes 5.
    return point != 0 ? netmail_header::kPointMarkerValue : 0;
  }
  return static_cast<uint16_t>(point);
}

}  // namespace

void netmail_header::SetOrig(int zone, int net, int node, int point, PointConvention pc) {
  SetOrigZone(static_cast<int16_t>(zone));
  SetOrigNet(static_cast<int16_t>(net));
  SetOrigNode(static_cast<int16_t>(node));
  PutU16(raw, kOrigPointOff, PointField(point, pc));
}

void netmail_header::SetDest(int zone, int net, int node, int point, PointConvention pc) {
  SetDestZone(static_cast<int16_t>(zone));
  SetDestNet(static_cast<int16_t>(net));
  SetDestNode(static_cast<int16_t>(node));
  PutU16(raw, kDestPointOff, PointField(point, pc));
}

bool netmail_header::Decode(std::string_view data) {
  // Short data leaves the header as it was.
  if (data.size() < kSize) return false;
  std::copy_n(reinterpret_cast<const uint8_t*>(data.data()), kSize, raw.begin());
  return true;
}

}  // namespace kv
