// SYSINFO.DAT: the one 7386-byte system record. The program only reads it;
// bytes that no field names are kept for whoever rewrites the file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "records/field_macros.h"

namespace kv {

struct SystemRecord {
  static constexpr size_t kSize = 7386;
  static constexpr size_t kAddressCount = 50;
  static constexpr size_t kOriginLineCount = 57;  // 2354 + 57 * 60 <= 5814
  static constexpr size_t kScannerCount = 10;

  std::array<uint8_t, kSize> raw{};

  KV_TEXT_ARRAY(Addresses, 4, 21, kAddressCount)
  KV_TEXT_ARRAY(OriginLines, 2354, 60, kOriginLineCount)
  KV_TEXT(TimeZone, 5814, 6)
  KV_TEXT(SystemName, 5820, 31)
  KV_TEXT(Phone, 5851, 16)
  KV_TEXT(Location, 5867, 31)
  KV_TEXT(SysopName, 5898, 31)
  KV_TEXT(InboundDir, 5929, 31)
  KV_TEXT(TemplateDir, 5960, 31)
  KV_TEXT(PassThruDir, 5991, 31)
  KV_TEXT(NetmailDir, 6022, 31)
  KV_TEXT(ReplyNetmailDir, 6053, 31)
  KV_TEXT(WorkDir, 6084, 31)
  KV_TEXT(FileBaseDir, 6115, 31)
  KV_TEXT(VirusScanGate, 6146, 31)
  KV_TEXT(LogPath, 6177, 80)
  // The text ends at its first 0 byte; the next field read is at 6425.
  KV_TEXT(TrashCanFile, 6270, 155)
  KV_TEXT(LogMarks, 6425, 30)
  KV_I16(ShareRetries, 6455)
  KV_I16(ShareRetryDelay, 6457)
  KV_CHAR(UseBadFilesArea, 6459)
  KV_U16(DupeMaxEntries, 6463)
  KV_CHAR(RequestsEnabled, 6468)
  KV_CHAR(LogAllMarks, 6470)
  KV_U8(SystemFlags, 6475)
  KV_TEXT(UplinkListDir, 6479, 31)
  KV_TEXT(NodeTrashCanFile, 6510, 31)
  KV_U8(BbsType, 6541)
  KV_I32(HistoryDays, 6574)
  KV_TEXT(MagicListFile, 6609, 65)
  KV_TEXT(EmbeddedDir, 6674, 31)
  KV_I32(MinFreeSpaceK, 6740)
  KV_TEXT(CdromDrives, 6775, 26)
  KV_TEXT(AnnouncePktDir, 6801, 31)
  KV_TEXT_ARRAY(VirusScanners, 6832, 13, kScannerCount)
  KV_TEXT_ARRAY(VirusScanArgs, 6962, 40, kScannerCount)
  KV_I16(LogStyle, 7382)
  KV_I16(ScreenMode, 7384)

  // SystemFlags bits.
  static constexpr uint8_t kFlagAreaManager = 0x01;
  static constexpr uint8_t kFlagUserUploads = 0x02;
  static constexpr uint8_t kFlagAddUnknownNodes = 0x04;
  static constexpr uint8_t kFlagHatchAdoptions = 0x20;
};

}  // namespace kv
