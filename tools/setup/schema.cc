/*
 * Defines the field tables for the system, area, echo and node record files and serves them,
 * together with the archiver schema, through Schemas() and FindSchema(). The macros paste the
 * configuration key into the record class's kNameOff, kNameWidth and kNameCount constants, so each
 * key must match a constant prefix in its record class, and each offset stays in the record
 * header. The Name arrays give words for enumerated values or flag bits and reach ENUM and FLAGS
 * fields through the Field's names span. Schemas() fixes the order in which files are written and
 * dumped, and FindSchema() searches that order by section key.
 */
#include "schema.h"

#include <cstring>

#include "records/area_record.h"
#include "records/echo_record.h"
#include "records/node_record.h"
#include "records/system_record.h"

namespace kv::setup {
namespace {

// Fields named after the record's own accessors, so offsets live in one place.
#define TEXT(R, N) Field{#N, Kind::kText, R::k##N##Off, R::k##N##Width}
// Same layout as TEXT, but the kAddress kind marks the text as one that must be a network address.
#define ADDRESS(R, N) Field{#N, Kind::kAddress, R::k##N##Off, R::k##N##Width}
// The entry count comes from the record's kNameCount, and each of the count texts is kNameWidth
// bytes wide.
#define TEXTS(R, N) Field{#N, Kind::kTextArray, R::k##N##Off, R::k##N##Width, R::k##N##Count}
// Width and signedness are given at each use rather than taken from the record; count stays 0 and
// names stay empty.
#define INT(R, N, w, s) Field{#N, Kind::kInt, R::k##N##Off, w, 0, s}
// A kInt field that also has names, so configuration words stand for the listed values.
#define ENUM(R, N, w, s, names) Field{#N, Kind::kInt, R::k##N##Off, w, 0, s, names}
// Flag fields are always unsigned; the names give the bits of a width-byte set.
#define FLAGS(R, N, w, names) Field{#N, Kind::kFlags, R::k##N##Off, w, 0, false, names}
// A one-byte field; the offset is the only constant taken from the record.
#define YESNO(R, N) Field{#N, Kind::kYesNo, R::k##N##Off, 1}

// Words for the bits of the one-byte SystemFlags field, each bit taken from SystemRecord's own
// constants.
constexpr Name kSystemFlags[] = {{"area-manager", SystemRecord::kFlagAreaManager},
                                 {"user-uploads", SystemRecord::kFlagUserUploads},
                                 {"add-unknown-nodes", SystemRecord::kFlagAddUnknownNodes},
                                 {"hatch-adoptions", SystemRecord::kFlagHatchAdoptions}};
// Values for the one-byte unsigned BbsType field.
constexpr Name kBbsTypes[] = {{"dir-listings", 1}, {"files-bbs", 2}};
// Values for the two-byte signed ScreenMode field.
constexpr Name kScreenModes[] = {{"quiet", 1}, {"full-screen", 2}, {"palette", 3}};

// Addresses is written out in full because the macros cannot set `required`. It is the only
// required field of the system record.
constexpr Field kSystemFields[] = {
    Field{"Addresses", Kind::kAddressArray, SystemRecord::kAddressesOff,
          SystemRecord::kAddressesWidth, SystemRecord::kAddressesCount, false, {}, true},
    TEXT(SystemRecord, SystemName),
    TEXT(SystemRecord, SysopName),
    TEXT(SystemRecord, Location),
    TEXT(SystemRecord, Phone),
    TEXT(SystemRecord, TimeZone),
    TEXTS(SystemRecord, OriginLines),
    TEXT(SystemRecord, InboundDir),
    TEXT(SystemRecord, PassThruDir),
    TEXT(SystemRecord, NetmailDir),
    TEXT(SystemRecord, ReplyNetmailDir),
    TEXT(SystemRecord, WorkDir),
    TEXT(SystemRecord, EmbeddedDir),
    TEXT(SystemRecord, FileBaseDir),
    TEXT(SystemRecord, TemplateDir),
    TEXT(SystemRecord, UplinkListDir),
    TEXT(SystemRecord, AnnouncePktDir),
    TEXT(SystemRecord, LogPath),
    YESNO(SystemRecord, LogAllMarks),
    TEXT(SystemRecord, LogMarks),
    INT(SystemRecord, LogStyle, 2, true),
    ENUM(SystemRecord, ScreenMode, 2, true, kScreenModes),
    TEXT(SystemRecord, TrashCanFile),
    TEXT(SystemRecord, NodeTrashCanFile),
    TEXT(SystemRecord, MagicListFile),
    FLAGS(SystemRecord, SystemFlags, 1, kSystemFlags),
    ENUM(SystemRecord, BbsType, 1, false, kBbsTypes),
    YESNO(SystemRecord, UseBadFilesArea),
    YESNO(SystemRecord, RequestsEnabled),
    INT(SystemRecord, DupeMaxEntries, 2, false),
    INT(SystemRecord, HistoryDays, 4, true),
    INT(SystemRecord, MinFreeSpaceK, 4, true),
    TEXT(SystemRecord, CdromDrives),
    INT(SystemRecord, ShareRetries, 2, true),
    INT(SystemRecord, ShareRetryDelay, 2, true),
    TEXT(SystemRecord, VirusScanGate),
    TEXTS(SystemRecord, VirusScanners),
    TEXTS(SystemRecord, VirusScanArgs),
};

// Bits of the first area flag byte; "requestable" also appears in kAreaFlags2 with its own bit, so
// the same word is accepted in either field.
constexpr Name kAreaFlags[] = {{"convert", AreaRecord::kConvert},
                               {"virus-scan", AreaRecord::kVirusScan},
                               {"dupe-check", AreaRecord::kDupeCheck},
                               {"file-date", AreaRecord::kFileDate},
                               {"requestable", AreaRecord::kRequestable},
                               {"read-only", AreaRecord::kReadOnly},
                               {"check-missing", AreaRecord::kCheckMissing}};
// Bits of the second area flag byte, the AreaFlags2 field.
constexpr Name kAreaFlags2[] = {{"adopt", AreaRecord::kAdopt},
                                {"no-listing", AreaRecord::kNoListing},
                                {"uploads", AreaRecord::kUploads},
                                {"dupe-check-all-areas", AreaRecord::kDupeCheckAllAreas},
                                {"requestable", AreaRecord::kRequestable2}};
// The sort and description modes below are one-byte unsigned ENUM fields of the area record.
constexpr Name kSortKeys[] = {{"name", AreaRecord::kSortByName}, {"date", AreaRecord::kSortByDate}};
constexpr Name kDizModes[] = {{"always", AreaRecord::kDizAlways},
                              {"when-missing", AreaRecord::kDizWhenMissing}};

// AreaName is required and is also the schema's name_key, so messages name an area by it, as in
// "area 'FILES'".
constexpr Field kAreaFields[] = {
    Field{"AreaName", Kind::kText, AreaRecord::kAreaNameOff, AreaRecord::kAreaNameWidth, 0,
          false, {}, true},
    TEXT(AreaRecord, AreaDesc),
    TEXT(AreaRecord, AreaDir),
    TEXT(AreaRecord, FileBaseName),
    TEXT(AreaRecord, ListingPath),
    TEXT(AreaRecord, HeaderTemplate),
    TEXT(AreaRecord, FooterTemplate),
    INT(AreaRecord, AreaGroup, 1, false),
    INT(AreaRecord, AreaLevel, 2, false),
    FLAGS(AreaRecord, AreaFlags, 1, kAreaFlags),
    FLAGS(AreaRecord, AreaFlags2, 1, kAreaFlags2),
    TEXT(AreaRecord, ConvertType),
    ENUM(AreaRecord, DizMode, 1, false, kDizModes),
    ENUM(AreaRecord, SortKey, 1, false, kSortKeys),
    INT(AreaRecord, SortOrder, 1, false),
    TEXT(AreaRecord, AdoptEchoTag),
    TEXT(AreaRecord, AddFilesList),
    TEXT(AreaRecord, DeleteFilesList),
    TEXT(AreaRecord, CommentFile),
    TEXT(AreaRecord, MoveToArea),
    INT(AreaRecord, MoveAfterDays, 4, true),
    INT(AreaRecord, AgeDays, 2, true),
};

// Eight bit names for EchoFlags, which is two bytes wide.
constexpr Name kEchoFlags[] = {{"pass-through", EchoRecord::kPassThrough},
                               {"announce", EchoRecord::kAnnounce},
                               {"magic", EchoRecord::kMagic},
                               {"forward", EchoRecord::kForward},
                               {"file-id-diz", EchoRecord::kFileIdDiz},
                               {"no-kill-sent", EchoRecord::kNoKillSent},
                               {"delete-tic", EchoRecord::kDeleteTic},
                               {"delete-file", EchoRecord::kDeleteFile}};

// EchoTag is required and names echo records in messages. AkaUse holds kAkaCount one-byte
// integers. Links carries only an offset, and its width and count stay 0.
constexpr Field kEchoFields[] = {
    Field{"EchoTag", Kind::kText, EchoRecord::kEchoTagOff, EchoRecord::kEchoTagWidth, 0, false,
          {}, true},
    TEXT(EchoRecord, EchoDesc),
    TEXT(EchoRecord, EchoArea),
    TEXT(EchoRecord, HomeArea),
    INT(EchoRecord, EchoGroup, 1, false),
    FLAGS(EchoRecord, EchoFlags, 2, kEchoFlags),
    TEXT(EchoRecord, DescSuffix),
    TEXT(EchoRecord, AnnounceArea),
    TEXT(EchoRecord, AnnounceParam),
    INT(EchoRecord, OriginIndex, 1, false),
    Field{"AkaUse", Kind::kIntArray, EchoRecord::kAkaUseOff, 1, EchoRecord::kAkaCount},
    Field{"Links", Kind::kLinks, EchoRecord::kLinkZoneOff},
    INT(EchoRecord, EchoFilesIn, 4, true),
    INT(EchoRecord, EchoKBytesIn, 4, true),
    INT(EchoRecord, EchoFilesOut, 4, true),
    INT(EchoRecord, EchoKBytesOut, 4, true),
    INT(EchoRecord, EchoFilesHatched, 4, true),
    INT(EchoRecord, EchoKBytesHatched, 4, true),
};

// Shared by NodeFlavour, read as signed, and MgrFlavour, read as unsigned; both are one byte.
constexpr Name kFlavours[] = {{"normal", NodeRecord::kNormal},
                              {"crash", NodeRecord::kCrash},
                              {"hold", NodeRecord::kHold},
                              {"direct", NodeRecord::kDirect},
                              {"crash-direct", NodeRecord::kCrashDirect},
                              {"hold-direct", NodeRecord::kHoldDirect},
                              {"immediate", NodeRecord::kImmediate}};
// Upper-case words, unlike the other name tables, because the configuration spells the TIC modes
// this way.
constexpr Name kTicModes[] = {{"FILESONLY", NodeRecord::kFilesOnly},
                              {"PACKTICS", NodeRecord::kPackTics},
                              {"FILESANDTICS", NodeRecord::kFilesAndTics},
                              {"PACKFILESONLY", NodeRecord::kPackFilesOnly},
                              {"PACKBOTH", NodeRecord::kPackBoth}};
// "pass-through" is the literal value 0; the other modes take NodeRecord constants.
constexpr Name kAutoAreaModes[] = {{"pass-through", 0},
                                   {"none", NodeRecord::kAutoNone},
                                   {"echo-and-area", NodeRecord::kAutoEchoAndArea},
                                   {"echo-to-area", NodeRecord::kAutoEchoToArea}};
// Each node flag byte has a single named bit.
constexpr Name kNodeFlags[] = {{"requests", NodeRecord::kMayRequest}};
constexpr Name kNodeFlags2[] = {{"to-ldesc", NodeRecord::kTicToLdesc}};

// NodeAddress is required and is the name_key. GroupAccess is a kGroups field of kGroupCount
// one-byte entries.
constexpr Field kNodeFields[] = {
    Field{"NodeAddress", Kind::kAddress, NodeRecord::kNodeAddressOff,
          NodeRecord::kNodeAddressWidth, 0, false, {}, true},
    ADDRESS(NodeRecord, AltAddress),
    TEXT(NodeRecord, NodeSysop),
    TEXT(NodeRecord, NodePassword),
    Field{"GroupAccess", Kind::kGroups, NodeRecord::kGroupAccessOff, 1,
          NodeRecord::kGroupCount},
    INT(NodeRecord, NodeLevel, 2, false),
    FLAGS(NodeRecord, NodeFlags, 1, kNodeFlags),
    FLAGS(NodeRecord, NodeFlags2, 1, kNodeFlags2),
    ENUM(NodeRecord, TicMode, 1, false, kTicModes),
    TEXT(NodeRecord, PackArchiver),
    INT(NodeRecord, MaxArchiveK, 2, false),
    ENUM(NodeRecord, NodeFlavour, 1, true, kFlavours),
    ENUM(NodeRecord, MgrFlavour, 1, false, kFlavours),
    ENUM(NodeRecord, AutoAreaMode, 1, false, kAutoAreaModes),
    TEXT(NodeRecord, TemplateArea),
    TEXT(NodeRecord, TemplateEcho),
    TEXT(NodeRecord, RequestArea),
    TEXT(NodeRecord, AnnounceParam1),
    TEXT(NodeRecord, AnnounceParam2),
    TEXTS(NodeRecord, UplinkLists),
    TEXT(NodeRecord, UplinkMgrName),
    TEXT(NodeRecord, ListUnpackTarget),
    INT(NodeRecord, MaxKBytesDay, 2, true),
    INT(NodeRecord, MaxFilesDay, 2, true),
    INT(NodeRecord, CleanupDays, 2, false),
    INT(NodeRecord, KBytesToday, 2, true),
    INT(NodeRecord, FilesToday, 2, true),
    INT(NodeRecord, StatsResetDay, 4, true),
    INT(NodeRecord, RequestResetDay, 4, true),
    INT(NodeRecord, KBytesSent, 4, true),
    INT(NodeRecord, FilesSent, 4, true),
    INT(NodeRecord, KBytesSent2, 4, true),
    INT(NodeRecord, FilesSent2, 4, true),
    INT(NodeRecord, KBytesReceived, 4, true),
    INT(NodeRecord, FilesReceived, 4, true),
    INT(NodeRecord, ListsReturned, 2, true),
    INT(NodeRecord, RequestsServed, 2, true),
    INT(NodeRecord, KBytesRequested, 4, true),
};

#undef TEXT
#undef ADDRESS
#undef TEXTS
#undef INT
#undef ENUM
#undef FLAGS
#undef YESNO

// One record of fixed size, always written, with no name key, so its messages say just "system".
// Its file name is a literal here, while the others come from their record classes.
constexpr Schema kSystem{"system", "SYSINFO.DAT", SystemRecord::kSize, false, true, nullptr,
                         kSystemFields};
// The area, echo and node files each hold a sequence of records and are written even when the
// configuration has none of that section.
constexpr Schema kAreas{"area", AreaRecord::kFileName, AreaRecord::kSize, true, true,
                        "AreaName", kAreaFields};
constexpr Schema kEchoes{"echo", EchoRecord::kFileName, EchoRecord::kSize, true, true,
                         "EchoTag", kEchoFields};
constexpr Schema kNodes{"node", NodeRecord::kFileName, NodeRecord::kSize, true, true,
                        "NodeAddress", kNodeFields};

}  // namespace

// The list is built on the first call and then shared; its order is the order of writing and
// dumping, with the archiver schema last.
const std::vector<const Schema*>& Schemas() {
  // ARCHIVER.DAT is written only when the configuration has [[archiver]]
  // tables, since a missing file selects the built-in table.
  static const std::vector<const Schema*> all = {&kSystem, &kAreas, &kEchoes, &kNodes,
                                                 &ArchiverSchema()};
  return all;
}

// Compares the section with an exact, case-sensitive strcmp. It returns nullptr for a key that no
// schema has, and BuildConfig reports that key as an unknown section.
const Schema* FindSchema(const char* section) {
  for (const Schema* s : Schemas()) {
    if (std::strcmp(s->section, section) == 0) return s;
  }
  return nullptr;
}

}  // namespace kv::setup
