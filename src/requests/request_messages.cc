/*
 * Builds the three netmails the request service writes. Each public function first calls Start,
 * which fills the header (users, subject, date, both addresses and the attribute with the node's
 * flavour bits) and copies the addresses and flavour onto the OutgoingNetmail. It then appends the
 * control lines and the body in its own order, with its own INTL form, PID position and DIR rule.
 * The two attaches also add their file to m.files. None of them sets a directory or number.
 */
#include "requests/request_messages.h"

#include "netmail/control_lines.h"
#include "netmail/netmail_header.h"
#include "support/text.h"

namespace kv {

namespace {

constexpr std::string_view kServicePid = "RoDiri v1.o";
constexpr std::string_view kListsPid = "Kestova v1.o";

// Both attaches carry the file-attached bit; the failure reply carries no file, so its attribute
// leaves that bit out.
constexpr uint16_t kAttachAttribute = kMsgPrivate | kMsgFileAttached | kMsgKillSent | kMsgLocal;
constexpr uint16_t kReplyAttribute = kMsgPrivate | kMsgKillSent | kMsgLocal;

OutgoingNetmail Start(const ReplyEnds& ends, const ReplyTime& when, std::string_view from,
                      std::string_view to, std::string_view subject, uint16_t attribute,
                      PointConvention points) {
  OutgoingNetmail m;
  netmail_header& h = m.header;
  h.Clear();
  h.SetFromUser(from);
  h.SetToUser(to);
  h.SetSubject(subject);
  h.SetDateTime(MessageDate(when.now));
  h.SetOrig(ends.ours, points);
  h.SetDest(ends.node, points);
  // The flavour's bits are ORed onto the base attribute; the cast is needed because `|` on
  // uint16_t values yields an int.
  h.SetAttribute(static_cast<uint16_t>(attribute | FlavourAttribute(ends.flavour)));
  // The routing fields are set apart from the header, so the sender does not need to read them
  // back out of it.
  m.orig = ends.ours;
  m.dest = ends.node;
  m.flavour = ends.flavour;
  return m;
}

// Crash-direct and hold-direct only: the failure reply's own rule.
bool FailureIsDirect(int flavour) {
  return flavour == kFlavourCrashDirect || flavour == kFlavourHoldDirect;
}

}  // namespace

OutgoingNetmail RequestAttachMessage(const ReplyEnds& ends, const ReplyTime& when,
                                     std::string_view file_path, std::string_view requester) {
  // The attach's subject is the file's DOS path, and the message goes to the fixed service name
  // rather than to the requester.
  OutgoingNetmail m = Start(ends, when, kServiceName, kAttachTo, file_path, kAttachAttribute,
                            PointConvention::kRealPoints);
  std::string& b = m.body;
  b += MsgIdLine(ends.ours.text(), when.stamp);
  b += IntlLine(ends.node.text(), ends.ours.text(), IntlForm::kColon);
  b += FromPtLine(ends.ours.point());
  b += ToPtLine(ends.node.point());
  b += PidLine(kServicePid, PidForm::kBlankBeforeColon);
  // The DIR flag comes before K/S and FIL, and only when FlavourIsDirect holds for the node's
  // flavour.
  if (FlavourIsDirect(ends.flavour)) b += FlagsLine("DIR");
  b += FlagsLine("K/S");
  b += FlagsLine("FIL");
  // The name comes from the request: no control character of it makes a
  // line of its own.
  b += BodyLine("USERNAME " + StripControlChars(requester));
  b += BodyLine("Result of File Request");
  // The attached file is exactly the path given as the subject.
  m.files.emplace_back(std::string(file_path));
  return m;
}

OutgoingNetmail FailureReplyMessage(const ReplyEnds& ends, const ReplyTime& when,
                                    std::string_view sysop, std::string_view requested) {
  // The failure reply goes to the sysop by name under a fixed subject, and it writes points with
  // the point-marker convention instead of real points.
  OutgoingNetmail m = Start(ends, when, kServiceName, sysop, kFailureSubject, kReplyAttribute,
                            PointConvention::kPointMarker);
  std::string& b = m.body;
  b += MsgIdLine(ends.ours.text(), when.stamp);
  b += PidLine(kServicePid, PidForm::kBlankBeforeColon);
  b += ToPtLine(ends.node.point());
  b += FromPtLine(ends.ours.point());
  // This reply uses FailureIsDirect, not FlavourIsDirect as the two attaches do.
  if (FailureIsDirect(ends.flavour)) b += FlagsLine("DIR");
  b += FlagsLine("K/S");
  b += IntlLine(ends.node.text(), ends.ours.text(), IntlForm::kPlain);
  b += BodyLine("File Was Not Processed as it was not found");
  // The requested name is stripped of control characters in the same way as the requester name.
  b += "FileName    : " + StripControlChars(requested);
  // The file name line has no terminator of its own. The first "\r" ends it, the second leaves a
  // blank line, and the final '\r' ends the tear line.
  b += "\r\r--- Via RoDiri V1.0";
  b += '\r';
  return m;
}

OutgoingNetmail ListReturnMessage(const ReplyEnds& ends, const ReplyTime& when,
                                  std::string_view archive_path, int32_t today) {
  OutgoingNetmail m = Start(ends, when, kListsFrom, kListsTo, archive_path, kAttachAttribute,
                            PointConvention::kRealPoints);
  std::string& b = m.body;
  b += MsgIdLine(ends.ours.text(), when.stamp);
  // The list return writes its INTL line in its own form, with two blanks after the colon.
  b += IntlLine(ends.node.text(), ends.ours.text(), IntlForm::kColonTwoBlanks);
  b += ToPtLine(ends.node.point());
  b += FromPtLine(ends.ours.point());
  b += FlagsLine("K/S");
  b += FlagsLine("KFS");
  b += FlagsLine("FIL");
  if (FlavourIsDirect(ends.flavour)) b += FlagsLine("DIR");
  b += PidLine(kListsPid, PidForm::kBlankBeforeColon);
  // The day number follows the fixed text directly, so day 45000 gives "...generated : 45000".
  b += BodyLine(std::string(kListDateLine) + std::to_string(today));
  // The archive was made for this node alone.
  m.files.emplace_back(std::string(archive_path), true);
  return m;
}

}  // namespace kv
