// LHA: lhasa extracts, jlha-utils writes.
#include "formats.h"
#include "main_util.h"

using namespace kv::fe;

int main(int argc, char** argv) {
  SetName("LHA");
  std::vector<std::string> a = Arguments(argc, argv);
  // Both "e" forms need an exact argument count, "e /m /f /p ARCHIVE DIR" or "e /m /f ARCHIVE
  // DIR", so neither matches the other's command line; they differ only in Extract's last
  // argument.
  if (Shape(a, {"e", "/m", "/f", "/p"}, 2, true)) return Extract(Format::kLha, a[4], a[5], false);
  if (Shape(a, {"e", "/m", "/f"}, 2, true)) return Extract(Format::kLha, a[3], a[4], true);
  if (Shape(a, {"u", "/m", "/f", "/p", "/r"}, 2)) {
    return AddTree(Format::kLha, a[5], Rest(a, 6), true, true);
  }
  if (Shape(a, {"u", "/p", "/r"}, 2)) return AddTree(Format::kLha, a[3], Rest(a, 4), true, true);
  // add_at is the archive's index, and 0 means no add form matched, since index 0 is always the
  // command word: "a /m /f ARC F1" gives 3, "a ARC F1" gives 1.
  size_t add_at = Shape(a, {"a", "/m", "/f"}, 2) ? 3 : Shape(a, {"a"}, 2) ? 1 : 0;
  if (add_at != 0) {
    // LHA has no list-file form: every argument is a file to add.
    std::vector<std::string> files;
    std::string err;
    if (!ExpandAddSpecs(Rest(a, add_at + 1), '\0', &files, &err)) return Fail(err, 12);
    return AddFiles(Format::kLha, a[add_at], files);
  }
  if (Shape(a, {"d", "/m", "/f"}, 2)) return Delete(Format::kLha, a[3], Rest(a, 4), '@');
  if (Shape(a, {"-d"}, 2)) return Delete(Format::kLha, a[1], Rest(a, 2), '@');
  return NotUnderstood(a);
}
