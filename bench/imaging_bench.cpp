// Speed of the demosaic and of the whole frame conversion, with OpenCV's
// bilinear Bayer conversion and an equivalent filter chain in the same run
// for comparison (when OpenCV is available). At the end it prints the ratios
// the conversion is judged by, from the wall times (medians when the run has
// repetitions).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "imaging/bayer.h"
#include "imaging/colour_frame.h"
#include "imaging/cpu_features.h"
#include "imaging/frame_pipeline.h"
#include "imaging/pixel_routines.h"
#include "imaging/worker_pool.h"

#ifdef ORVANE_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {
using namespace orvane::imaging;

void FillRaw(CDibImage& raw, int w, int h, int bits) {
  raw.Create(w, h, bits);
  uint32_t s = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      s = s * 1664525u + 1013904223u;
      if (bits == 8) raw.Row(y)[x] = static_cast<uint8_t>(s >> 24);
      else reinterpret_cast<uint16_t*>(raw.Row(y))[x] = static_cast<uint16_t>(s >> 22);
    }
}

// Args: width, height, raw bits, output bits, threads (1 = the caller alone,
// 0 = a pool of one thread per processor).
void BM_Demosaic(benchmark::State& st) {
  const int w = static_cast<int>(st.range(0)), h = static_cast<int>(st.range(1));
  WorkerPool pool(static_cast<int>(st.range(4)));
  CDibImage raw, out;
  FillRaw(raw, w, h, static_cast<int>(st.range(2)));
  out.Create(w, h, static_cast<int>(st.range(3)));
  for (auto _ : st) {
    Demosaic(out, raw, BayerParams{0, 130, 100, 90}, &pool);
    benchmark::DoNotOptimize(out.Bits());
  }
  st.SetItemsProcessed(st.iterations() * w * h);
}

// Args: width, height, colour mode, threads (1 = the caller alone, 0 = a
// pool of one thread per processor, as a session has); every filter on.
void BM_ConvertFrameAllFilters(benchmark::State& st) {
  const int w = static_cast<int>(st.range(0)), h = static_cast<int>(st.range(1));
  const int mode = static_cast<int>(st.range(2));
  WorkerPool pool(static_cast<int>(st.range(3)));
  CDibImage raw8, raw16, rgb24, rgb32, rgb48, rgb64, work, src;
  FillRaw(src, w, h, mode == 1 || mode >= 4 ? 16 : 8);
  CDibImage& raw = src.BitsPerPixel() == 16 ? raw16 : raw8;
  raw.CopyFormat(src);
  rgb24.Create(w, h, 24);
  if (mode >= 3) (mode == 3 ? rgb32 : mode == 4 ? rgb48 : rgb64).Create(w, h, ColorModeBits(mode));
  FrameImages im;
  im.raw8 = &raw8; im.raw16 = &raw16; im.rgb24 = &rgb24; im.rgb32 = &rgb32;
  im.rgb48 = &rgb48; im.rgb64 = &rgb64; im.work = &work;
  im.workers = &pool;
  std::mutex m;
  LockRef<std::mutex> lock(m);
  FrameSettings fs;
  fs.colorMode = mode;
  fs.hue = 30; fs.saturation = 40; fs.gamma = 80; fs.contrast = 10; fs.sharpness = 5;
  fs.brightness = 20;
  for (auto _ : st) {
    st.PauseTiming();
    std::copy(src.Bits(), src.Bits() + src.SizeBytes(), raw.Bits());
    st.ResumeTiming();
    ConvertFrame(fs, im, nullptr, lock);
  }
  st.SetItemsProcessed(st.iterations() * w * h);
}

#ifdef ORVANE_BENCH_OPENCV
// Args: width, height, depth (8/16), threads (1 = single, 0 = OpenCV default).
void BM_OpenCvBayer(benchmark::State& st) {
  const int w = static_cast<int>(st.range(0)), h = static_cast<int>(st.range(1));
  const int prev = cv::getNumThreads();
  if (st.range(3) == 1) cv::setNumThreads(1);
  cv::Mat raw(h, w, st.range(2) == 8 ? CV_8UC1 : CV_16UC1), out;
  cv::randu(raw, 0, st.range(2) == 8 ? 256 : 1024);
  for (auto _ : st) {
    cv::cvtColor(raw, out, cv::COLOR_BayerGR2BGR);
    benchmark::DoNotOptimize(out.data);
  }
  cv::setNumThreads(prev);
  st.SetItemsProcessed(st.iterations() * w * h);
}

// The work of mode 2 with every filter on, in OpenCV: row flip, bilinear
// demosaic, hue and saturation (through HSV and a per-channel table), gamma
// and contrast (one table), a 4 x 4 box-blur unsharp mask and brightness.
// Args: width, height, threads (1 = single, 0 = OpenCV default).
void BM_OpenCvChain(benchmark::State& st) {
  const int w = static_cast<int>(st.range(0)), h = static_cast<int>(st.range(1));
  const int prev = cv::getNumThreads();
  if (st.range(2) == 1) cv::setNumThreads(1);
  cv::Mat raw(h, w, CV_8UC1), bgr, hsv, blur, tone(1, 256, CV_8UC1), hueSat(1, 256, CV_8UC3);
  cv::randu(raw, 0, 256);
  for (int i = 0; i < 256; ++i) {
    tone.at<uint8_t>(i) = static_cast<uint8_t>(255 - i / 2);
    hueSat.at<cv::Vec3b>(i) =
        cv::Vec3b(static_cast<uint8_t>(i + 21), cv::saturate_cast<uint8_t>(i * 1.16),
                  static_cast<uint8_t>(i));
  }
  for (auto _ : st) {
    cv::flip(raw, raw, 0);
    cv::cvtColor(raw, bgr, cv::COLOR_BayerGR2BGR);
    cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV_FULL);
    cv::LUT(hsv, hueSat, hsv);
    cv::cvtColor(hsv, bgr, cv::COLOR_HSV2BGR_FULL);
    cv::LUT(bgr, tone, bgr);
    cv::blur(bgr, blur, cv::Size(4, 4));
    cv::addWeighted(bgr, 1.5, blur, -0.5, 0, bgr);
    bgr.convertTo(bgr, -1, 1.08, 0);
    benchmark::DoNotOptimize(bgr.data);
  }
  cv::setNumThreads(prev);
  st.SetItemsProcessed(st.iterations() * w * h);
}
BENCHMARK(BM_OpenCvBayer)
    ->Args({320, 256, 8, 1})
    ->Args({320, 256, 8, 0})
    ->Args({320, 256, 16, 1})
    ->Args({4096, 3072, 8, 1})
    ->Args({4096, 3072, 8, 0})
    ->Args({4096, 3072, 16, 1})
    ->Args({4096, 3072, 16, 0})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_OpenCvChain)
    ->Args({320, 256, 1})
    ->Args({4096, 3072, 1})
    ->Args({4096, 3072, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#endif

// Frames of three samples per pixel (the converter box). Args: width,
// height, frame bits (24 or 48), colour output bits (0: the luminance into
// a grey image of 8 or 16 bits instead).
void BM_ThreeSampleFrame(benchmark::State& st) {
  const int w = static_cast<int>(st.range(0)), h = static_cast<int>(st.range(1));
  const int bits = static_cast<int>(st.range(2)), outBits = static_cast<int>(st.range(3));
  CDibImage frame, out;
  frame.Create(w, h, bits);
  uint32_t r = 12345;
  for (size_t i = 0; i < frame.SizeBytes(); ++i) {
    r = r * 1664525u + 1013904223u;
    frame.Bits()[i] = static_cast<uint8_t>(bits == 48 && i % 2 ? (r >> 30) : (r >> 24));
  }
  out.Create(w, h, outBits != 0 ? outBits : bits / 3);
  for (auto _ : st) {
    if (outBits == 0) {
      ApplyPixelRoutine(out, bits == 48 ? Luminance48To16 : Luminance24To8, frame, nullptr, 0, 0,
                        nullptr);
    } else {
      ColourFrameRows(out, frame, BayerParams{0, 130, 100, 90}, 0, h);
    }
    benchmark::DoNotOptimize(out.Bits());
  }
  st.SetItemsProcessed(st.iterations() * w * h);
}

BENCHMARK(BM_ThreeSampleFrame)
    ->Args({1920, 1080, 24, 0})
    ->Args({1920, 1080, 48, 0})
    ->Args({1920, 1080, 24, 32})
    ->Args({1920, 1080, 48, 64})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_Demosaic)
    ->Args({1920, 1080, 8, 32, 1})
    ->Args({1920, 1080, 16, 64, 1})
    ->Args({320, 256, 8, 24, 1})
    ->Args({320, 256, 16, 48, 1})
    ->Args({4096, 3072, 8, 24, 1})
    ->Args({4096, 3072, 8, 32, 1})
    ->Args({4096, 3072, 16, 48, 1})
    ->Args({4096, 3072, 16, 64, 1})
    ->Args({4096, 3072, 8, 24, 0})
    ->Args({4096, 3072, 16, 48, 0})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_ConvertFrameAllFilters)
    ->Args({320, 256, 0, 1})
    ->Args({320, 256, 2, 1})
    ->Args({4096, 3072, 0, 0})
    ->Args({4096, 3072, 1, 0})
    ->Args({4096, 3072, 2, 1})
    ->Args({4096, 3072, 2, 0})
    ->Args({4096, 3072, 3, 1})
    ->Args({4096, 3072, 3, 0})
    ->Args({4096, 3072, 4, 1})
    ->Args({4096, 3072, 4, 0})
    ->Args({4096, 3072, 5, 1})
    ->Args({4096, 3072, 5, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The console output, plus the wall time of every benchmark by name (the
// median when there are repetitions) for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      const std::string name = r.run_name.function_name + "/" + r.run_name.args;
      // The multiplier converts seconds into the run's unit.
      const double ms =
          r.GetAdjustedRealTime() * 1e3 / benchmark::GetTimeUnitMultiplier(r.time_unit);
      if (r.run_type == Run::RT_Iteration && medians_.count(name) == 0) times_[name] = ms;
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        medians_[name] = ms;
        times_[name] = ms;
      }
    }
  }

  // a / b with the line saying what it is judged against.
  void Ratio(const char* what, const std::string& a, const std::string& b,
             const char* target) const {
    const auto ia = times_.find(a), ib = times_.find(b);
    if (ia == times_.end() || ib == times_.end() || ib->second <= 0) return;
    std::printf("%-58s %7.2f ms / %7.2f ms = %5.2f  (target %s)\n", what, ia->second, ib->second,
                ia->second / ib->second, target);
  }

  void PrintRatios() const {
    std::printf("\nRatios (wall time):\n");
    Ratio("demosaic 8-bit 4096x3072: OpenCV 1 thread / ours 1 thread",
          "BM_OpenCvBayer/4096/3072/8/1", "BM_Demosaic/4096/3072/8/24/1", ">= 1.5");
    Ratio("demosaic 16-bit 4096x3072: OpenCV 1 thread / ours 1 thread",
          "BM_OpenCvBayer/4096/3072/16/1", "BM_Demosaic/4096/3072/16/48/1", ">= 1.5");
    Ratio("demosaic 8-bit 4096x3072: OpenCV 1 thread / ours (pool)", "BM_OpenCvBayer/4096/3072/8/1",
          "BM_Demosaic/4096/3072/8/24/0", "-");
    Ratio("demosaic 16-bit 4096x3072: OpenCV 1 thread / ours (pool)",
          "BM_OpenCvBayer/4096/3072/16/1", "BM_Demosaic/4096/3072/16/48/0", "-");
    Ratio("mode 2 all filters: ours (pool) / OpenCV chain (default threads)",
          "BM_ConvertFrameAllFilters/4096/3072/2/0", "BM_OpenCvChain/4096/3072/0", "<= 0.3");
    Ratio("mode 2 all filters: ours 1 thread / OpenCV chain 1 thread",
          "BM_ConvertFrameAllFilters/4096/3072/2/1", "BM_OpenCvChain/4096/3072/1", "-");
    Ratio("mode 4 / mode 2, all filters (pool)", "BM_ConvertFrameAllFilters/4096/3072/4/0",
          "BM_ConvertFrameAllFilters/4096/3072/2/0", "<= 2");
    Ratio("mode 5 / mode 3, all filters (pool)", "BM_ConvertFrameAllFilters/4096/3072/5/0",
          "BM_ConvertFrameAllFilters/4096/3072/3/0", "<= 2");
    Ratio("mode 4 / mode 2, all filters (1 thread)", "BM_ConvertFrameAllFilters/4096/3072/4/1",
          "BM_ConvertFrameAllFilters/4096/3072/2/1", "<= 2");
    Ratio("mode 5 / mode 3, all filters (1 thread)", "BM_ConvertFrameAllFilters/4096/3072/5/1",
          "BM_ConvertFrameAllFilters/4096/3072/3/1", "<= 2");
    Ratio("mode 2 all filters: 1 thread / pool", "BM_ConvertFrameAllFilters/4096/3072/2/1",
          "BM_ConvertFrameAllFilters/4096/3072/2/0", "-");
  }

 private:
  std::map<std::string, double> times_, medians_;
};

}  // namespace

// ORVANE_VECTOR_LEVEL=avx512, avx2 or plain measures the forms a processor
// without VBMI, without AVX-512 or without AVX2 would run.
int main(int argc, char** argv) {
  if (const char* level = std::getenv("ORVANE_VECTOR_LEVEL")) {
    const std::string l = level;
    if (l == "avx512") orvane::imaging::cpu::LimitLevel(orvane::imaging::cpu::Level::kAvx512);
    else if (l == "avx2") orvane::imaging::cpu::LimitLevel(orvane::imaging::cpu::Level::kAvx2);
    else if (l == "plain") orvane::imaging::cpu::LimitLevel(orvane::imaging::cpu::Level::kPlain);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
