#include "builder/file_input.h"

#include <algorithm>

#include "platform/file.h"

namespace sdf {
namespace {

std::filesystem::path Resolve(const std::filesystem::path& baseDir, std::string_view path) {
  std::string native(path);
  std::replace(native.begin(), native.end(), '\\', '/');
  return baseDir.empty() ? std::filesystem::path(native) : baseDir / native;
}

std::string DescribeOpenError(const std::error_code& error) {
  if (error == std::errc::is_a_directory) return "is a directory, not a file";
  if (error == std::errc::invalid_argument) return "is not a regular file";
  return "cannot open (" + error.message() + ")";
}

class DiskInputFile : public InputFile {
 public:
  explicit DiskInputFile(File file) : file_(std::move(file)) {}

  std::optional<std::vector<std::byte>> ReadToEnd(std::uint64_t limit,
                                                  std::error_code& error) override {
    return file_.ReadToEnd(limit, error);
  }
  std::optional<std::uint64_t> Size(std::error_code& error) override { return file_.Size(error); }

 private:
  File file_;
};

}  // namespace

std::optional<Problem> AddFileFromDisk(DirTable& table, const std::filesystem::path& baseDir,
                                       std::string_view path) {
  if (auto problem = table.CheckNewFile(path)) return problem;
  std::error_code error;
  auto size = RegularFileSize(Resolve(baseDir, path), error);
  if (!size) return Problem{std::string(path), DescribeOpenError(error)};
  return table.AddFileEntry(path, *size);
}

std::unique_ptr<InputFile> FileInputOpener::Open(const std::string& sourcePath,
                                                 std::error_code& error) const {
  auto file = File::OpenForReading(Resolve(baseDir_, sourcePath), error);
  if (!file) return nullptr;
  return std::make_unique<DiskInputFile>(std::move(*file));
}

}  // namespace sdf
