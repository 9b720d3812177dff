// ARJ: checks the DOS command lines before arj sees them, so it never runs
// one it was not meant to; extraction goes through a private directory.
#include "formats.h"
#include "main_util.h"

using namespace kv::fe;

int main(int argc, char** argv) {
  SetName("ARJ");
  std::vector<std::string> a = Arguments(argc, argv);
  if (Shape(a, {"x", "-r", "-y"}, 2, true)) return Extract(Format::kArj, a[3], a[4], true);
  if (Shape(a, {"x", "-y"}, 2, true)) return Extract(Format::kArj, a[2], a[3], true);
  if (Shape(a, {"c"}, 2, true) && a[2].size() > 2 && kv::EqualsNoCase(a[2].substr(0, 2), "-z")) {
    return ArjComment(a[1], a[2].substr(2));
  }
  if (Shape(a, {"a", "-r", "-e"}, 2)) return AddTree(Format::kArj, a[3], Rest(a, 4), true, false);
  size_t add_at = Shape(a, {"a", "-e", "-y"}, 2) ? 3 : Shape(a, {"a", "-e"}, 2) ? 2 : 0;
  if (add_at != 0) {
    std::vector<std::string> files;
    std::string err;
    if (!ExpandAddSpecs(Rest(a, add_at + 1), '!', &files, &err)) return Fail(err, 12);
    return AddFiles(Format::kArj, a[add_at], files);
  }
  if (Shape(a, {"d", "-y"}, 2)) return Delete(Format::kArj, a[2], Rest(a, 3), '!');
  if (Shape(a, {"d"}, 2)) return Delete(Format::kArj, a[1], Rest(a, 2), '!');
  return NotUnderstood(a);
}
