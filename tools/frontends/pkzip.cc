// PKZIP: ZIP archives written with zip.
#include "formats.h"
#include "main_util.h"

using namespace kv::fe;

namespace {

int Add(const std::string& archive, const std::vector<std::string>& specs) {
  std::vector<std::string> files;
  std::string err;
  // '@' marks list-file arguments; a spec that does not expand gives exit 12.
  if (!ExpandAddSpecs(specs, '@', &files, &err)) return Fail(err, 12);
  return AddFiles(Format::kZip, archive, files);
}

}  // namespace

int main(int argc, char** argv) {
  SetName("PKZIP");
  std::vector<std::string> a = Arguments(argc, argv);
  if (Shape(a, {"-k", "-z"}, 1, true)) return ZipCommentFromStdin(a[2]);
  // Tried before the plain "-u" form, which would also match "-u -r ARC FILE" and take "-r" as the
  // archive.
  if (Shape(a, {"-u", "-r"}, 2)) return AddTree(Format::kZip, a[2], Rest(a, 3), true, true);
  if (Shape(a, {"-a"}, 2) || Shape(a, {"-u"}, 2)) return Add(a[1], Rest(a, 2));
  if (Shape(a, {"-d"}, 2)) return Delete(Format::kZip, a[1], Rest(a, 2), '@');
  return NotUnderstood(a);
}
