// Cost of saving one 320 x 256 frame in each file format.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "storage/image_writer.h"

namespace {

using orvane::storage::ImageView;

// Times WriteImageFile for one format and bit depth on a filled 320 x 256 image, saving to the
// same mkstemp-named file on every iteration and removing it afterwards; the descriptor is closed
// at once because only the name is reused.
void SaveFrame(benchmark::State& state) {
  const int format = static_cast<int>(state.range(0));
  const int bits = static_cast<int>(state.range(1));
  ImageView view;
  view.width = 320;
  view.height = 256;
  view.bitsPerPixel = bits;
  view.stride = orvane::storage::PaddedStride(320, bits);
  std::vector<uint8_t> pixels(view.SizeBytes());
  // Deterministic varying bytes: byte i is (i * 7 + i / 512) mod 256, so i = 513 gives 3591 + 1 =
  // 3592, stored as 8.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  view.bits = pixels.data();
  char path[] = "/tmp/orvane-bench-XXXXXX";
  const int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  for (auto _ : state) {
    benchmark::DoNotOptimize(orvane::storage::WriteImageFile(path, view, format));
  }
  std::remove(path);
  // Throughput counts the source buffer per save, not the bytes the chosen format writes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(pixels.size()));
}

// format (0 BMP, 1 raw, 2 JPEG 100, 5 PNG, 6 TIFF) x bits
BENCHMARK(SaveFrame)->ArgsProduct({{0, 1, 2, 5, 6}, {8, 16, 24}})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
