/*
 * Checks WriteImageFile end to end. Each test fills a TestImage, writes it under a format code
 * into the fixture's temporary directory, and reads the bytes back either raw or through the
 * libpng, libjpeg and libtiff readers defined here. In memory, pixels are blue first, 16-bit
 * samples are little-endian and rows are padded to a stride. The BMP and raw cases compare header
 * fields and rows against that layout. The PNG, JPEG and TIFF cases cover every depth from 8 to 64
 * bits per pixel. The last group passes a significant-bit count of 10: 8-bit formats then scale
 * grey down, while 16-bit formats keep the samples and record the count.
 */
#include "storage/image_writer.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include "support/test_env.h"
#include "test_image.h"

namespace orvane::storage {
namespace {

using test::Le16;
using test::Le32;
using test::ReadFile;
using test::TestImage;

class ImageWriterTest : public ::testing::Test {
 protected:
  // Joins a file name onto dir_ with a forward slash.
  std::string Path(const char* name) const { return dir_ + "/" + name; }
  std::string dir_ = orvane::test::MakeTempDir("writer");
};

TEST_F(ImageWriterTest, Bmp8BitIsBottomUpWithGreyPalette) {
  TestImage img(320, 256, 8);
  ASSERT_EQ(WriteImageFile(Path("a.bmp"), img.view, kFormatBmp), 1);
  const auto f = ReadFile(Path("a.bmp"));
  // 14-byte file header + 40-byte info header + 256 palette entries of 4 bytes = 1078, plus 320 x
  // 256 one-byte pixels = 81920, gives 82998; 320 is a multiple of 4, so rows need no padding.
  ASSERT_EQ(f.size(), 82998u);
  EXPECT_EQ(f[0], 'B');
  EXPECT_EQ(f[1], 'M');
  EXPECT_EQ(Le32(f, 2), 82998u);
  // Offsets 10, 14, 26, 28 and 30 hold the pixel-data offset, info header size, plane count, bit
  // count and compression (0, none); the positive height at 22 makes the file bottom-up.
  EXPECT_EQ(Le32(f, 10), 1078u);
  EXPECT_EQ(Le32(f, 14), 40u);
  EXPECT_EQ(Le32(f, 18), 320u);
  EXPECT_EQ(Le32(f, 22), 256u);
  EXPECT_EQ(Le16(f, 26), 1);
  EXPECT_EQ(Le16(f, 28), 8);
  EXPECT_EQ(Le32(f, 30), 0u);
  // Palette entry 200 sits at 54 + 4 * 200 and reads 0x00C8C8C8, so blue, green and red are all
  // 200 (0xC8): entry i is grey level i.
  EXPECT_EQ(Le32(f, 54 + 4 * 200), 0x00C8C8C8u);
  // First file row is the bottom of the picture (memory row 255).
  EXPECT_EQ(0, std::memcmp(f.data() + 1078, img.At(0, 255), 320));
  // The last file row is memory row 0.
  EXPECT_EQ(0, std::memcmp(f.data() + 1078 + 255 * 320, img.At(0, 0), 320));
}

TEST_F(ImageWriterTest, RawIsMemoryTopFirst) {
  TestImage img(320, 256, 8);
  // Raw output is the memory buffer byte for byte, padding and row order included.
  ASSERT_EQ(WriteImageFile(Path("a.raw"), img.view, kFormatRaw), 1);
  EXPECT_EQ(ReadFile(Path("a.raw")), img.pixels);
}

TEST_F(ImageWriterTest, Width322At24BitsCarriesRowPadding) {
  TestImage img(322, 4, 24);
  // 322 x 3 = 966 bytes, rounded up to a multiple of 4, gives the 968-byte stride; BMP rounds rows
  // the same way, so each BMP row equals a whole memory row.
  ASSERT_EQ(img.view.stride, 968);
  ASSERT_EQ(WriteImageFile(Path("p.raw"), img.view, kFormatRaw), 1);
  EXPECT_EQ(ReadFile(Path("p.raw")), img.pixels);
  ASSERT_EQ(WriteImageFile(Path("p.bmp"), img.view, kFormatBmp), 1);
  const auto bmp = ReadFile(Path("p.bmp"));
  ASSERT_EQ(bmp.size(), 54u + 968 * 4);
  // At 24 bits there is no palette, so pixel data starts right after the 54 header bytes.
  EXPECT_EQ(Le32(bmp, 10), 54u);
  EXPECT_EQ(Le16(bmp, 28), 24);
  EXPECT_EQ(0, std::memcmp(bmp.data() + 54, img.At(0, 3), 968));  // padding included
}

TEST_F(ImageWriterTest, UnknownFormatCodesWriteNothing) {
  TestImage img(8, 8, 8);
  // None of these codes names a format; each must return 0 without creating the file.
  for (int code : {7, -1, 100}) {
    EXPECT_EQ(WriteImageFile(Path("x"), img.view, code), 0) << code;
    EXPECT_FALSE(std::filesystem::exists(Path("x"))) << code;
  }
}

TEST_F(ImageWriterTest, EveryFormatFailsOnAnUnwritablePath) {
  TestImage img(8, 8, 24);
  // The loop assumes the format codes run contiguously from kFormatBmp to kFormatTiff; a missing
  // parent directory must make every writer return 0.
  for (int code = kFormatBmp; code <= kFormatTiff; ++code) {
    EXPECT_EQ(WriteImageFile(dir_ + "/no/such/dir/f", img.view, code), 0) << code;
  }
}

// ---- PNG -----------------------------------------------------------------

struct PngDecoded {
  int depth = 0, colorType = 0, width = 0, height = 0;
  std::vector<std::vector<uint8_t>> rows;
};

// Decodes with no transforms, so rows keep the file's channel order and big-endian 16-bit samples.
// A libpng error longjmps back to the setjmp with a nonzero value and skips the copy, so the
// caller can get zero rows. A missing file returns all-zero fields, which the callers' size
// assertions catch.
PngDecoded ReadPng(const std::string& path) {
  PngDecoded out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, f);
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    out.width = static_cast<int>(png_get_image_width(png, info));
    out.height = static_cast<int>(png_get_image_height(png, info));
    out.depth = png_get_bit_depth(png, info);
    out.colorType = png_get_color_type(png, info);
    png_bytepp rows = png_get_rows(png, info);
    // Each decoded row holds exactly rowbytes bytes, packed with no padding.
    const std::size_t rb = png_get_rowbytes(png, info);
    for (int y = 0; y < out.height; ++y) out.rows.emplace_back(rows[y], rows[y] + rb);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return out;
}

// Expected file bytes of one pixel: channels red first, 16-bit big-endian,
// alpha opaque.
std::vector<uint8_t> PngPixel(const TestImage& img, int x, int y) {
  const uint8_t* p = img.At(x, y);
  // Memory is blue first with little-endian samples, so each case reverses the bytes: at 48 bits,
  // B lo, B hi, G lo, G hi, R lo, R hi becomes R hi, R lo, G hi, G lo, B hi, B lo. The 32-bit
  // alpha byte is inverted, so a stored 0 reads 255. At 64 bits the alpha is always 0xFFFF,
  // whatever memory holds.
  switch (img.view.bitsPerPixel) {
    case 8: return {p[0]};
    case 16: return {p[1], p[0]};
    case 24: return {p[2], p[1], p[0]};
    case 32: return {p[2], p[1], p[0], static_cast<uint8_t>(~p[3])};
    case 48: return {p[5], p[4], p[3], p[2], p[1], p[0]};
    default: return {p[5], p[4], p[3], p[2], p[1], p[0], 0xFF, 0xFF};
  }
}

TEST_F(ImageWriterTest, PngDecodesToTheSourcePixelsAtEveryDepth) {
  struct Case {
    int bits, depth, colorType;
  };
  // Expected PNG bit depth and colour type for each memory depth: 32 and 64 bits gain an alpha
  // channel, and 48 and 64 keep 16 bits per sample.
  const Case cases[] = {{8, 8, PNG_COLOR_TYPE_GRAY},  {16, 16, PNG_COLOR_TYPE_GRAY},
                        {24, 8, PNG_COLOR_TYPE_RGB},  {32, 8, PNG_COLOR_TYPE_RGB_ALPHA},
                        {48, 16, PNG_COLOR_TYPE_RGB}, {64, 16, PNG_COLOR_TYPE_RGB_ALPHA}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    TestImage img(13, 5, c.bits);  // odd width: rows padded in memory
    if (c.bits == 32) {
      for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 13; ++x) img.At(x, y)[3] = 0;  // as the pipeline stores it
      }
    }
    ASSERT_EQ(WriteImageFile(Path("i.png"), img.view, kFormatPng), 1);
    const PngDecoded d = ReadPng(Path("i.png"));
    ASSERT_EQ(d.width, 13);
    ASSERT_EQ(d.height, 5);
    EXPECT_EQ(d.depth, c.depth);
    EXPECT_EQ(d.colorType, c.colorType);
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 13; ++x) {
        const auto want = PngPixel(img, x, y);
        // Cuts pixel x out of the decoded row, using the expected pixel's byte count as the step.
        const std::vector<uint8_t> got(d.rows[y].begin() + x * want.size(), d.rows[y].begin() + (x + 1) * want.size());
        ASSERT_EQ(got, want) << x << "," << y;
      }
    }
    if (c.bits == 32) {
      EXPECT_EQ(d.rows[0][3], 255);
    }
  }
}

TEST_F(ImageWriterTest, PngSavesRunConcurrently) {
  TestImage a(64, 64, 48), b(64, 64, 8);
  int ra = 0, rb = 0;
  // Two threads save different files at different depths at the same time; each success adds 1, so
  // 20 means every save in that thread succeeded.
  std::thread t1([&] { for (int i = 0; i < 20; ++i) ra += WriteImageFile(Path("a.png"), a.view, kFormatPng); });
  std::thread t2([&] { for (int i = 0; i < 20; ++i) rb += WriteImageFile(Path("b.png"), b.view, kFormatPng); });
  t1.join();
  t2.join();
  EXPECT_EQ(ra, 20);
  EXPECT_EQ(rb, 20);
  // Spot checks after both joins: the grey file's row 1 starts with pixel (0,1), and the 48-bit
  // file's row 2 starts with the red high byte p[5].
  EXPECT_EQ(ReadPng(Path("b.png")).rows.at(1)[0], b.At(0, 1)[0]);
  EXPECT_EQ(ReadPng(Path("a.png")).rows.at(2)[0], a.At(0, 2)[5]);
}

// ---- JPEG ----------------------------------------------------------------

struct JpegDecoded {
  int width = 0, height = 0, components = 0;
  bool progressive = false;
  std::vector<uint8_t> pixels;
};

// Uses the standard error manager, whose default error exit ends the process instead of returning,
// so a broken file stops the test run. Scanlines are read one at a time, top first, into a packed
// width x components buffer.
JpegDecoded ReadJpeg(const std::string& path) {
  JpegDecoded out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, f);
  jpeg_read_header(&cinfo, TRUE);
  // progressive_mode is known once jpeg_read_header has parsed the frame header.
  out.progressive = cinfo.progressive_mode;
  jpeg_start_decompress(&cinfo);
  out.width = static_cast<int>(cinfo.output_width);
  out.height = static_cast<int>(cinfo.output_height);
  out.components = cinfo.output_components;
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * out.components);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.pixels.data() + static_cast<std::size_t>(cinfo.output_scanline) * out.width * out.components;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  std::fclose(f);
  return out;
}

// A smooth picture (so the loss stays small): 8-bit value v(x, y) in every
// channel slot the writer reads, the other bytes noise it must ignore.
void FillSmooth(TestImage& img) {
  const int bpp = img.view.bitsPerPixel / 8;
  for (int y = 0; y < img.view.height; ++y) {
    for (int x = 0; x < img.view.width; ++x) {
      uint8_t* p = img.At(x, y);
      // In the 40 x 24 test images, v runs from 20 at (0,0) to 20 + 69 + 39 = 128 at (39,23), so
      // it never wraps and 255 - v stays positive.
      const uint8_t v = static_cast<uint8_t>(20 + 3 * y + x);  // brighter towards the bottom
      // Every byte starts as 0x5A, so bytes the writer must ignore (the low bytes of 16-bit
      // samples and the alpha at 32 and 64 bits) carry noise that would show in the decode.
      for (int b = 0; b < bpp; ++b) p[b] = 0x5A;
      switch (bpp) {
        case 1: p[0] = v; break;
        case 2: p[1] = v; break;  // high byte of the sample
        // Blue, green, red order: blue v/2, green v, red 255 - v; the 48/64-bit case puts the same
        // values in high bytes 1, 3 and 5.
        case 3: case 4: p[0] = v / 2; p[1] = v; p[2] = 255 - v; break;
        default: p[1] = v / 2; p[3] = v; p[5] = 255 - v; break;
      }
    }
  }
}

TEST_F(ImageWriterTest, JpegDecodesWithinItsLossAtEveryDepth) {
  struct Case {
    int bits, format, components, tolerance;
  };
  // The allowed error grows as quality drops: 2 or 3 levels at quality 100, 8 at 70 and 24 at 20.
  // Both 32- and 64-bit images decode to three components, so alpha is dropped.
  const Case cases[] = {{8, kFormatJpeg100, 1, 2},  {16, kFormatJpeg100, 1, 2}, {24, kFormatJpeg100, 3, 3},
                        {32, kFormatJpeg70, 3, 8},  {48, kFormatJpeg100, 3, 3}, {64, kFormatJpeg20, 3, 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    TestImage img(40, 24, c.bits);
    FillSmooth(img);
    ASSERT_EQ(WriteImageFile(Path("i.jpg"), img.view, c.format), 1);
    const JpegDecoded d = ReadJpeg(Path("i.jpg"));
    ASSERT_EQ(d.width, 40);
    ASSERT_EQ(d.height, 24);
    ASSERT_EQ(d.components, c.components);
    // Every quality and depth must produce a progressive file.
    EXPECT_TRUE(d.progressive);
    int worst = 0;
    for (int y = 0; y < 24; ++y) {
      for (int x = 0; x < 40; ++x) {
        const int v = 20 + 3 * y + x;  // decoded row 0 is the top: memory row 0
        const uint8_t* got = d.pixels.data() + (static_cast<std::size_t>(y) * 40 + x) * c.components;
        // Red, green and blue as FillSmooth stored them; with one component, index 0 is v itself.
        const int want[3] = {c.components == 1 ? v : 255 - v, v, v / 2};  // red, green, blue
        for (int k = 0; k < c.components; ++k) worst = std::max(worst, std::abs(got[k] - want[k]));
      }
    }
    EXPECT_LE(worst, c.tolerance);
  }
}

TEST_F(ImageWriterTest, JpegQualityChangesTheFile) {
  TestImage img(64, 64, 8);
  ASSERT_EQ(WriteImageFile(Path("q100.jpg"), img.view, kFormatJpeg100), 1);
  ASSERT_EQ(WriteImageFile(Path("q20.jpg"), img.view, kFormatJpeg20), 1);
  // The same pixels give a larger file at quality 100 than at 20.
  EXPECT_GT(ReadFile(Path("q100.jpg")).size(), ReadFile(Path("q20.jpg")).size());
}

// ---- TIFF ----------------------------------------------------------------

TEST_F(ImageWriterTest, TiffHoldsTheTagTableAndPixelsAtEveryDepth) {
  struct Case {
    int bits, sampleBits, photometric, samples;
  };
  // Sample size and samples per pixel for each memory depth; 32 and 64 bits keep a fourth sample,
  // marked below as unassociated alpha.
  const Case cases[] = {{8, 8, PHOTOMETRIC_MINISBLACK, 1},  {16, 16, PHOTOMETRIC_MINISBLACK, 1},
                        {24, 8, PHOTOMETRIC_RGB, 3},        {32, 8, PHOTOMETRIC_RGB, 4},
                        {48, 16, PHOTOMETRIC_RGB, 3},       {64, 16, PHOTOMETRIC_RGB, 4}};
  // A null handler turns off libtiff's warning output for the reads below.
  TIFFSetWarningHandler(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    TestImage img(11, 3, c.bits);  // odd width: rows padded in memory
    ASSERT_EQ(WriteImageFile(Path("i.tif"), img.view, kFormatTiff), 1);
    const auto bytes = ReadFile(Path("i.tif"));
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[0], 'I');  // little-endian file: 16-bit samples as in memory
    TIFF* t = TIFFOpen(Path("i.tif").c_str(), "r");
    ASSERT_NE(t, nullptr);
    uint32_t w = 0, h = 0;
    uint16_t bps = 0, photo = 0, spp = 0, comp = 0, planar = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photo);
    TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(t, TIFFTAG_COMPRESSION, &comp);
    TIFFGetField(t, TIFFTAG_PLANARCONFIG, &planar);
    EXPECT_EQ(w, 11u);
    EXPECT_EQ(h, 3u);
    EXPECT_EQ(bps, c.sampleBits);
    EXPECT_EQ(photo, c.photometric);
    EXPECT_EQ(spp, c.samples);
    EXPECT_EQ(comp, COMPRESSION_NONE);
    EXPECT_EQ(planar, PLANARCONFIG_CONTIG);
    // One uncompressed, contiguous strip, so strip 0 holds the whole image.
    EXPECT_EQ(TIFFNumberOfStrips(t), 1u);
    uint16_t extraCount = 0;
    const uint16_t* extra = nullptr;
    // When the tag is absent the call sets nothing, so extraCount keeps its initial 0, which the
    // 1- and 3-sample cases expect.
    TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    if (c.samples == 4) {
      ASSERT_EQ(extraCount, 1);
      EXPECT_EQ(extra[0], EXTRASAMPLE_UNASSALPHA);
    } else {
      EXPECT_EQ(extraCount, 0);
    }
    const int bpp = c.bits / 8;
    std::vector<uint8_t> strip(static_cast<std::size_t>(TIFFStripSize(t)));
    // 11 * 3 * bpp bytes: the strip is packed with no row padding, unlike memory.
    ASSERT_EQ(TIFFReadEncodedStrip(t, 0, strip.data(), static_cast<tmsize_t>(strip.size())),
              static_cast<tmsize_t>(11 * 3 * bpp));
    TIFFClose(t);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 11; ++x) {
        const uint8_t* p = img.At(x, y);
        const uint8_t* q = strip.data() + (y * 11 + x) * bpp;  // rows packed, memory row 0 first
        std::vector<uint8_t> want;
        // Channels become red first, and 16-bit samples keep their little-endian byte pairs: at 48
        // bits, R lo, R hi are p[4], p[5]. Alpha is always written opaque (0xFF or 0xFFFF),
        // whatever the memory alpha byte holds.
        switch (c.bits) {
          case 8: want = {p[0]}; break;
          case 16: want = {p[0], p[1]}; break;  // little-endian as in memory
          case 24: want = {p[2], p[1], p[0]}; break;
          case 32:
            want = {p[2], p[1], p[0], 0xFF};
            break;  // opaque alpha
          case 48: want = {p[4], p[5], p[2], p[3], p[0], p[1]}; break;
          default: want = {p[4], p[5], p[2], p[3], p[0], p[1], 0xFF, 0xFF}; break;
        }
        ASSERT_EQ(std::vector<uint8_t>(q, q + bpp), want) << x << "," << y;
      }
    }
  }
}

// ---- Deep images in every format ----------------------------------------------

// A 16-bit grey picture of 10-bit samples, the last column beyond the range.
TestImage TenBitGrey(int w, int h) {
  TestImage img(w, h, 16);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // (x*37 + y*11) % 1024 fits in 10 bits; the last column is 0xFFFF, past 1023, so the tests
      // can check saturation and full-range storage.
      const uint16_t v = x == w - 1 ? 0xFFFF : static_cast<uint16_t>((x * 37 + y * 11) % 1024);
      img.At(x, y)[0] = static_cast<uint8_t>(v);
      img.At(x, y)[1] = static_cast<uint8_t>(v >> 8);
    }
  }
  return img;
}

// Rebuilds the little-endian 16-bit sample from its two memory bytes.
int Sample(const TestImage& img, int x, int y) { return img.At(x, y)[0] | (img.At(x, y)[1] << 8); }

TEST_F(ImageWriterTest, TenBitGreyShowsItsSignificantBitsInEightBitFormats) {
  TestImage img = TenBitGrey(21, 6);
  // BMP: an 8-bit grey BMP (grey palette), each sample >> 2, saturated.
  ASSERT_EQ(WriteImageFile(Path("g.bmp"), img.view, kFormatBmp, 10), 1);
  const auto bmp = ReadFile(Path("g.bmp"));
  constexpr std::size_t kStride = 24;  // 21 padded
  // 1078 bytes of headers and grey palette, as for any 8-bit BMP, plus 6 rows of 24 bytes.
  ASSERT_EQ(bmp.size(), 1078 + kStride * 6);
  EXPECT_EQ(Le32(bmp, 2), bmp.size());
  EXPECT_EQ(Le32(bmp, 10), 1078u);
  EXPECT_EQ(Le16(bmp, 28), 8);
  // Palette entry 77 (0x4D) is grey level 77.
  EXPECT_EQ(Le32(bmp, 54 + 4 * 77), 0x004D4D4Du);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 21; ++x) {
      // For example, 1023 >> 2 = 255, while 0xFFFF >> 2 = 16383 is clamped to 255.
      const int want = std::min(Sample(img, x, y) >> 2, 255);
      // Bottom-up: memory row y is file row 5 - y.
      ASSERT_EQ(bmp[1078 + (5 - y) * kStride + x], want) << x << "," << y;
    }
  }
  // JPEG: the same 8-bit picture within the loss of quality 100. A smooth
  // picture keeps the loss small.
  TestImage smooth(40, 24, 16);
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 40; ++x) {
      // v = 4 * (20 + 3y + x) is at most 512, so it fits 10 bits; shifting it right by 2 gives
      // back 20 + 3y + x, which the decoded values are checked against.
      const uint16_t v = static_cast<uint16_t>(4 * (20 + 3 * y + x));
      smooth.At(x, y)[0] = static_cast<uint8_t>(v);
      smooth.At(x, y)[1] = static_cast<uint8_t>(v >> 8);
    }
  }
  ASSERT_EQ(WriteImageFile(Path("g.jpg"), smooth.view, kFormatJpeg100, 10), 1);
  const JpegDecoded d = ReadJpeg(Path("g.jpg"));
  ASSERT_EQ(d.components, 1);
  int worst = 0;
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 40; ++x)
      worst = std::max(worst, std::abs(d.pixels[y * 40 + x] - (20 + 3 * y + x)));
  }
  EXPECT_LE(worst, 2);
}

TEST_F(ImageWriterTest, SixteenBitPngAndTiffKeepSamplesAndCarryTheBitCount) {
  const TestImage img = TenBitGrey(13, 4);
  ASSERT_EQ(WriteImageFile(Path("g.png"), img.view, kFormatPng, 10), 1);
  {
    std::FILE* f = std::fopen(Path("g.png").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_color_8p sig = nullptr;
    int gray = 0;
    std::vector<std::vector<uint8_t>> rows;
    if (setjmp(png_jmpbuf(png)) == 0) {
      png_init_io(png, f);
      png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
      // sBIT is read only if the chunk is present; otherwise gray stays 0 and the check below
      // fails.
      if (png_get_sBIT(png, info, &sig) != 0) gray = sig->gray;
      png_bytepp r = png_get_rows(png, info);
      // 26 bytes = 13 samples of 2 bytes each.
      for (int y = 0; y < 4; ++y) rows.emplace_back(r[y], r[y] + 26);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    EXPECT_EQ(gray, 10);
    ASSERT_EQ(rows.size(), 4u);
    for (int y = 0; y < 4; ++y) {
      // Samples are stored unchanged, big-endian, 0xFFFF column included; the PNG keeps all 16
      // bits and only records that 10 are significant.
      for (int x = 0; x < 13; ++x)
        ASSERT_EQ((rows[y][2 * x] << 8) | rows[y][2 * x + 1], Sample(img, x, y));
    }
  }
  TIFFSetWarningHandler(nullptr);
  ASSERT_EQ(WriteImageFile(Path("g.tif"), img.view, kFormatTiff, 10), 1);
  TIFF* t = TIFFOpen(Path("g.tif").c_str(), "r");
  ASSERT_NE(t, nullptr);
  uint16_t maxValue = 0;
  TIFFGetField(t, TIFFTAG_MAXSAMPLEVALUE, &maxValue);
  // 1023 = 2^10 - 1, the largest 10-bit value.
  EXPECT_EQ(maxValue, 1023);
  std::vector<uint8_t> strip(static_cast<std::size_t>(TIFFStripSize(t)));
  ASSERT_EQ(TIFFReadEncodedStrip(t, 0, strip.data(), static_cast<tmsize_t>(strip.size())),
            13 * 4 * 2);
  TIFFClose(t);
  for (int y = 0; y < 4; ++y) {
    // The TIFF keeps the little-endian memory bytes and the full values, 0xFFFF column included.
    for (int x = 0; x < 13; ++x)
      ASSERT_EQ(strip[(y * 13 + x) * 2] | (strip[(y * 13 + x) * 2 + 1] << 8), Sample(img, x, y));
  }
}

TEST_F(ImageWriterTest, DeepColourBmpIsTwentyFourBitsFromTheHighBytes) {
  for (int bits : {48, 64}) {
    SCOPED_TRACE(bits);
    const TestImage img(7, 3, bits);
    // Unlike grey, colour ignores the count of 10: the BMP takes each sample's high byte rather
    // than shifting it right by 2.
    ASSERT_EQ(WriteImageFile(Path("c.bmp"), img.view, kFormatBmp, 10), 1);
    const auto bmp = ReadFile(Path("c.bmp"));
    constexpr std::size_t kStride = 24;  // 7 x 3 = 21, padded
    // 24-bit output has no palette: 54 header bytes, then 3 rows of 24 bytes.
    ASSERT_EQ(bmp.size(), 54 + kStride * 3);
    EXPECT_EQ(Le32(bmp, 2), bmp.size());
    EXPECT_EQ(Le32(bmp, 10), 54u);
    EXPECT_EQ(Le16(bmp, 28), 24);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 7; ++x) {
        const uint8_t* p = img.At(x, y);
        // Rows are bottom-up. The BMP pixel is blue, green, red, taken from the high bytes p[1],
        // p[3], p[5], and the 64-bit alpha bytes are dropped.
        const uint8_t* q = bmp.data() + 54 + (2 - y) * kStride + 3 * x;
        ASSERT_EQ(std::vector<uint8_t>(q, q + 3), (std::vector<uint8_t>{p[1], p[3], p[5]}))
            << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace orvane::storage
