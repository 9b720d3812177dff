// FidoNetMsg: the writer of file-attach netmail. One instance lives for the
// whole run as the message part of the outbound object; the caller fills
// ToUser and Subject (AddAttachName), then WriteAttachMessage writes the
// next numbered message into the netmail directory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "netmail/control_lines.h"
#include "netmail/netmail_header.h"
#include "netmail/netmail_writer.h"
#include "platform/env.h"
#include "records/fido_node.h"
#include "run/run_caches.h"

namespace kv {

struct RunContext;

class FidoNetMsg : public netmail_header {
 public:
  static constexpr std::string_view kProgramText = "Kestova v1.0";
  // Longest subject: the field holds 71 characters and its NUL.
  static constexpr size_t kMaxSubject = 71;

  // MsgDir from NetmailDir and OperatorName from SysopName of ctx.sys. The
  // stamper gives the MSGID stamps (the run's, ctx.msgid, by default).
  explicit FidoNetMsg(RunContext& ctx, MsgIdStamper* stamper = nullptr);
  virtual ~FidoNetMsg();

  FidoNetMsg(const FidoNetMsg&) = delete;
  FidoNetMsg& operator=(const FidoNetMsg&) = delete;

  FidoNode& Origin() { return origin_; }
  FidoNode& Destination() { return destination_; }
  uint16_t MsgNumber() const { return msg_number_; }
  bool SenderIsProgram() const { return sender_is_program_; }
  void SetSenderIsProgram(bool v) { sender_is_program_ = v; }
  bool IsOpen() const { return file_ != nullptr; }
  int KillSentRequest() const { return kill_sent_request_; }
  void SetKillSentRequest(int v) { kill_sent_request_ = v; }
  const std::string& MsgDir() const { return msg_dir_; }
  void SetMsgDir(std::string dir) { msg_dir_ = std::move(dir); }
  const std::string& ProgramText() const { return program_text_; }
  const std::string& OperatorName() const { return operator_name_; }
  int Flavour() const { return flavour_; }
  void SetFlavour(int v) { flavour_ = static_cast<uint8_t>(v); }

  // Scans MsgDir for "*.MSG" and sets MsgNumber to the highest number found
  // plus one (1 when there is none). 0 when 65535 is taken: no number left.
  uint16_t NextMsgNumber();

  // DateTime of a moment ("05 Mar 96  14:07:33", local time). Zero or less
  // means now; a moment before 1 January 1980 is raised to it.
  void SetDate(int64_t seconds);

  // Appends a path to Subject, separated by one blank. False, Subject
  // unchanged, when the path is empty or the subject would pass 71
  // characters. delete_after_sending: only this node gets the file (its
  // TIC, its archive), so a mailer that can may delete it once sent.
  bool AddAttachName(std::string_view path, bool delete_after_sending = false);

  // Writes the next message as a file attach of the paths in Subject, from
  // the origin to the destination address text, with the flavour's
  // attributes and control lines; kill_sent > 0 makes it kill/sent. With
  // keep_open the file stays open and the next call writes into it.
  // The message file is created exclusively (never over an existing one).
  // When the run has a netmail writer of its own (ctx.netmail), the attach
  // goes through it instead (keep_open then does not apply).
  // False when nothing was written; the failure is logged.
  bool WriteAttachMessage(std::string_view origin, std::string_view dest, int flavour,
                          int kill_sent, bool keep_open);

  // Closes a message kept open.
  void Close();

 private:
  // The attribute of an attach message: private, file attached, local,
  // kill/sent when asked, crash or hold by the flavour.
  static uint16_t AttachAttribute(int flavour, int kill_sent);
  std::string ControlLines(int flavour, int kill_sent, uint32_t stamp);
  bool FirstPathExists();
  // Hands the attach of Subject to the run's netmail writer.
  bool SendThroughWriter(const std::string& body, const std::string& dest_text);
  // The files of Subject, with what AddAttachName was told of each.
  std::vector<AttachedFile> SubjectFiles() const;

  RunContext& ctx_;
  MsgIdStamper* stamper_;
  FidoNode origin_{true};
  FidoNode destination_{true};
  uint16_t msg_number_ = 0;
  bool sender_is_program_ = true;
  int kill_sent_request_ = 0;
  std::string msg_dir_;
  std::string program_text_{kProgramText};
  std::string operator_name_;
  uint8_t flavour_ = 0;
  std::unique_ptr<RandomFile> file_;
  std::string host_path_;  // of the open message
  std::vector<AttachedFile> attached_;  // as added since Subject was last empty
};

}  // namespace kv
