#include "tools/sdf/progress_line.h"

#include <cstdio>

#include "platform/console.h"

namespace sdf::cli {
namespace {

constexpr auto kQuietStart = std::chrono::milliseconds(500);
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

}  // namespace

ProgressLine::ProgressLine() : enabled_(EnableTerminalEscapes(stderr)), start_(Clock::now()) {}

void ProgressLine::Update(const std::string& label, const WriteProgress& progress) {
  if (!enabled_) return;
  const auto now = Clock::now();
  const bool done = progress.filesDone == progress.filesTotal;
  if (now - start_ < kQuietStart || (now - lastDraw_ < kRedrawEvery && !done)) return;
  lastDraw_ = now;
  const double percent =
      progress.bytesTotal ? 100.0 * double(progress.bytesDone) / double(progress.bytesTotal) : 100.0;
  std::fprintf(stderr, "\r\033[K%s: %llu/%llu files, %.0f%%", label.c_str(),
               static_cast<unsigned long long>(progress.filesDone),
               static_cast<unsigned long long>(progress.filesTotal), percent);
  std::fflush(stderr);
  shown_ = true;
}

void ProgressLine::Clear() {
  if (!shown_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

}  // namespace sdf::cli
