// The three messages the request service writes: the file attach that
// sends a requested file, the reply to a request that cannot be served,
// and the message that returns a node's file lists. Each is built here
// whole (header and body); the caller gives it its directory and number
// and sends it with SendNetmail.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "netmail/netmail_writer.h"
#include "records/fido_node.h"

namespace kv {

// Who a reply goes between, and how.
struct ReplyEnds {
  FidoNode ours{true};  // the origin: our address
  FidoNode node{true};  // the destination
  int flavour = 0;      // the node's NodeFlavour
};

// The moment a reply is written and its MSGID stamp text.
struct ReplyTime {
  int64_t now = 0;
  std::string stamp;
};

inline constexpr std::string_view kServiceName = "RODIRI V1.0";
inline constexpr std::string_view kAttachTo = "RODIRI File System";
inline constexpr std::string_view kListsFrom = "RODIRI FILE SYSTEM";
inline constexpr std::string_view kListsTo = "RODIRI LIST";
inline constexpr std::string_view kFailureSubject = "File Not Found!";
// The date line that ends a list return; the receiving side reads the day
// number after it.
inline constexpr std::string_view kListDateLine = "This is your updated list generated : ";

// The file attach of `file_path` (a DOS path, the subject), answering a
// request written by `requester`.
OutgoingNetmail RequestAttachMessage(const ReplyEnds& ends, const ReplyTime& when,
                                     std::string_view file_path, std::string_view requester);

// The reply to the node's sysop that `requested` was not served.
OutgoingNetmail FailureReplyMessage(const ReplyEnds& ends, const ReplyTime& when,
                                    std::string_view sysop, std::string_view requested);

// The file attach of the list archive `archive_path`, made on day `today`.
OutgoingNetmail ListReturnMessage(const ReplyEnds& ends, const ReplyTime& when,
                                  std::string_view archive_path, int32_t today);

}  // namespace kv
