// ARCHIVER.DAT in the configuration: one [[archiver]] table per record.
// ARCHIVER.DAT is written only when the configuration has such tables: a
// missing file makes Kestova use its built-in table, which
// `kestova-setup archivers` prints as a starting point to edit.
#include <string>

#include "archive/archiver_record.h"
#include "archive/kv_archive.h"
#include "record_codec.h"
#include "schema.h"

namespace kv::setup {
namespace {

constexpr Name kArchiverFlags[] = {{"keeps-paths", ArchiverRecord::kFlagKeepsPaths}};

constexpr Field kArchiverFields[] = {
    Field{"TypeName", Kind::kText, ArchiverRecord::kTypeNameOff, ArchiverRecord::kTypeNameWidth,
          0, false, {}, true},
    // Slots: 0 extract with paths, 1 without, 3 comment, 4 add a directory,
    // 5 add a list, 6 delete a list; the others are not used.
    Field{"Command", Kind::kTextArray, ArchiverRecord::kCommandOff, ArchiverRecord::kCommandWidth,
          ArchiverRecord::kCommandCount},
    Field{"Signature", Kind::kIntArray, ArchiverRecord::kSignatureOff, 2,
          ArchiverRecord::kSignatureCount},
    Field{"SignatureOffset", Kind::kInt, ArchiverRecord::kSignatureOffsetOff, 2},
    Field{"Flags", Kind::kFlags, ArchiverRecord::kFlagsOff, 1, 0, false, kArchiverFlags},
};

constexpr Schema kArchivers{"archiver", KVArchive::kFileName, ArchiverRecord::kSize, true, false,
                            "TypeName", kArchiverFields};

}  // namespace

const Schema& ArchiverSchema() { return kArchivers; }

std::string BuiltInArchiverConfig() {
  std::string out =
      "# Kestova's built-in archiver table, used while ARCHIVER.DAT does not exist.\n"
      "# Add these tables to a configuration and edit them to write ARCHIVER.DAT.\n";
  for (const ArchiverRecord& r : BuiltInArchivers()) {
    std::string_view bytes(reinterpret_cast<const char*>(r.raw.data()), r.raw.size());
    out += "\n[[archiver]]\n" + DecodeRecordFields(kArchivers, bytes);
  }
  return out;
}

}  // namespace kv::setup
