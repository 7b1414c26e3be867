// The worker pool, and frames converted in bands on it against the same
// frames converted on one thread.
#include "imaging/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "imaging/bayer.h"
#include "imaging/filters.h"
#include "imaging/frame_pipeline.h"

namespace orvane::imaging {
namespace {

// On one pool reused for three rounds, every index from 0 to count - 1 must run exactly once, on
// at most as many distinct threads as the pool has; count 0 checks an empty run.
TEST(WorkerPool, RunsEveryTaskOnceOnItsThreads) {
  for (int threads : {1, 2, 3})
    for (int count : {0, 1, 2, 7, 64}) {
      WorkerPool pool(threads);
      for (int round = 0; round < 3; ++round) {
        // Counters are atomic because tasks run concurrently; the thread-id set is guarded by m.
        std::vector<std::atomic<int>> runs(static_cast<std::size_t>(count));
        std::mutex m;
        std::set<std::thread::id> ids;
        pool.Run(count, [&](int i) {
          runs[static_cast<std::size_t>(i)].fetch_add(1);
          std::lock_guard<std::mutex> lock(m);
          ids.insert(std::this_thread::get_id());
        });
        for (int i = 0; i < count; ++i)
          ASSERT_EQ(runs[static_cast<std::size_t>(i)].load(), 1) << threads << " " << i;
        ASSERT_LE(ids.size(), static_cast<std::size_t>(threads));
      }
    }
}

TEST(WorkerPool, TaskErrorReachesTheCallerAfterTheOthersFinish) {
  WorkerPool pool(2);
  std::atomic<int> finished{0};
  EXPECT_THROW(pool.Run(16,
                        [&](int i) {
                          if (i == 3) throw std::runtime_error("band");
                          finished.fetch_add(1);
                        }),
               std::runtime_error);
  // The count is read right after Run throws, so Run must have waited for the other 15 tasks
  // before passing on the exception.
  EXPECT_EQ(finished.load(), 15);
  // The pool is still usable.
  finished = 0;
  pool.Run(4, [&](int) { finished.fetch_add(1); });
  EXPECT_EQ(finished.load(), 4);
}

TEST(WorkerPool, OnlyLargeFramesAreCutIntoBands) {
  WorkerPool pool(2), single(1);
  struct Case {
    const WorkerPool* pool;
    int w, h, bands;
  } cases[] = {{&pool, 1023, 1024, 1},  // just under a megapixel
               {&pool, 1024, 1024, 8},  // a few bands per thread
               {&pool, 16384, 100, 1},  // too short for two bands of 64 rows
               {&pool, 8192, 130, 2},  {&single, 4096, 3072, 1}, {nullptr, 4096, 3072, 1}};
  // 1024 x 1024 is 1048576 pixels; the case with 1023 columns stays one band, and a one-thread
  // pool or no pool never cuts a frame.
  for (const auto& c : cases) {
    CDibImage img;
    ASSERT_TRUE(img.Create(c.w, c.h, 8));
    EXPECT_EQ(FilterBands(img, c.pool), c.bands) << c.w << "x" << c.h;
  }
}

// Fills every byte of the image, so 16-bit samples get random high and low bytes alike.
void FillRandom(CDibImage& img, int w, int h, int bits, std::mt19937& rng) {
  ASSERT_TRUE(img.Create(w, h, bits));
  std::uniform_int_distribution<int> d(0, 255);
  for (std::size_t i = 0; i < img.SizeBytes(); ++i) img.Bits()[i] = static_cast<uint8_t>(d(rng));
}

// Like the pipeline tests' session, but FrameImages also carries the worker pool.
struct Frame {
  CDibImage raw8, raw16, rgb24, rgb32, rgb48, rgb64, work;
  FrameImages Images(WorkerPool* pool) {
    FrameImages im;
    im.raw8 = &raw8;
    im.raw16 = &raw16;
    im.rgb24 = &rgb24;
    im.rgb32 = &rgb32;
    im.rgb48 = &rgb48;
    im.rgb64 = &rgb64;
    im.work = &work;
    im.workers = pool;
    return im;
  }
};

// Both images of a mode after one conversion: the (mirrored) raw frame and the output.
void Convert(int mode, const FrameSettings& settings, const CDibImage& raw, const CDibImage& out,
             WorkerPool* pool, std::vector<uint8_t>& rawAfter, std::vector<uint8_t>& outAfter,
             std::vector<uint8_t>& workAfter) {
  Frame f;
  const bool wide = mode == 1 || mode >= 4;
  CDibImage& r = wide ? f.raw16 : f.raw8;
  // The raw frame and, in colour modes, the output start as byte copies of the given images, so
  // every run begins from the same contents.
  ASSERT_TRUE(r.CopyFormat(raw));
  std::memcpy(r.Bits(), raw.Bits(), raw.SizeBytes());
  CDibImage* o = OutputImageFor(f.Images(nullptr), mode);
  // When the mode's output image is the raw frame itself, it is already copied.
  if (o != &r) {
    ASSERT_TRUE(o->CopyFormat(out));
    std::memcpy(o->Bits(), out.Bits(), out.SizeBytes());
  }
  // ConvertFrame may write settings back, so it gets a copy.
  FrameSettings s = settings;
  s.colorMode = mode;
  std::mutex m;
  LockRef<std::mutex> lock(m);
  ConvertFrame(s, f.Images(pool), nullptr, lock);
  rawAfter.assign(r.Bits(), r.Bits() + r.SizeBytes());
  outAfter.assign(o->Bits(), o->Bits() + o->SizeBytes());
  // The work image is compared too, so band runs must leave it identical.
  workAfter.assign(f.work.Bits(), f.work.Bits() + f.work.SizeBytes());
}

// Odd sizes; pools of 2 and 3 threads (sharing frames of any size) cut the
// frame into different bands, and every filter that reads neighbouring rows
// (sharpness, the demosaic) meets band edges.
TEST(WorkerPool, FramesConvertedInBandsEqualOneThread) {
  // A fixed seed makes every run see the same frames.
  std::mt19937 rng(23);
  struct Setting {
    int hue, sat, gamma, contrast, sharp, bright;
    bool mirrorH, mirrorV;
  } settings[] = {{30, 40, 80, 10, 5, 20, true, false},
                  {0, 0, 100, 0, 30, 0, false, true},
                  {0, 0, 150, -20, 0, -40, false, false}};
  WorkerPool two(2, 0), three(3, 0);
  for (int mode = 0; mode < kColorModeCount; ++mode)
    for (const auto& st : settings) {
      const bool wide = mode == 1 || mode >= 4;
      CDibImage raw, out;
      FillRandom(raw, 131, 301, wide ? 16 : 8, rng);
      // Modes 2 and up also get random output contents, so any byte a conversion leaves unwritten
      // must match as well.
      if (mode >= 2) FillRandom(out, 131, 301, ColorModeBits(mode), rng);
      FrameSettings fs;
      fs.bayerMode = 3;
      fs.bayerGainRed = 150;
      fs.hue = st.hue;
      fs.saturation = st.sat;
      fs.gamma = st.gamma;
      fs.contrast = st.contrast;
      fs.sharpness = st.sharp;
      fs.brightness = st.bright;
      fs.mirrorH = st.mirrorH;
      fs.mirrorV = st.mirrorV;
      std::vector<uint8_t> raw1, out1, work1;
      // The single-threaded run with no pool is the reference each pool's result must equal byte
      // for byte.
      Convert(mode, fs, raw, out, nullptr, raw1, out1, work1);
      for (WorkerPool* pool : {&two, &three}) {
        std::vector<uint8_t> rawN, outN, workN;
        Convert(mode, fs, raw, out, pool, rawN, outN, workN);
        ASSERT_TRUE(rawN == raw1) << "mode " << mode << " threads " << pool->Threads();
        ASSERT_TRUE(outN == out1) << "mode " << mode << " threads " << pool->Threads() << " sharp "
                                  << st.sharp;
        ASSERT_TRUE(workN == work1) << "mode " << mode << " threads " << pool->Threads();
      }
    }
}

// For each raw and output depth pair, Demosaic with a three-thread pool must give the same bytes
// as without one.
TEST(WorkerPool, DemosaicInBandsEqualsOneThread) {
  std::mt19937 rng(31);
  WorkerPool pool(3, 0);
  for (const auto& d : {std::pair{8, 24}, std::pair{8, 32}, std::pair{16, 48}, std::pair{16, 64}}) {
    CDibImage raw, one, banded;
    FillRandom(raw, 131, 301, d.first, rng);
    FillRandom(one, 131, 301, d.second, rng);
    // banded starts as a copy of one's random bytes, so bytes left unwritten also compare equal
    // only if both runs leave them.
    ASSERT_TRUE(banded.CopyFormat(one));
    std::memcpy(banded.Bits(), one.Bits(), one.SizeBytes());
    const BayerParams p{1, 230, 100, 70};
    ASSERT_TRUE(Demosaic(one, raw, p));
    ASSERT_TRUE(Demosaic(banded, raw, p, &pool));
    ASSERT_EQ(std::memcmp(one.Bits(), banded.Bits(), one.SizeBytes()), 0) << d.second;
  }
}

}  // namespace
}  // namespace orvane::imaging
