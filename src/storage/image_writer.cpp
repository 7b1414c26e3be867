#include "storage/image_writer.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include "platform/debug.h"
#include "storage/file_util.h"

namespace orvane::storage {
namespace {

// ---- BMP and raw: written by this library -------------------------------

constexpr std::size_t kBmpFileHeaderBytes = 14;
constexpr std::size_t kBmpInfoHeaderBytes = 40;
constexpr std::size_t kPaletteBytes = 1024;

int WriteBmp(const std::string& path, const ImageView& image) {
  const bool paletted = image.bitsPerPixel <= 8;
  const uint32_t pixelOffset =
      static_cast<uint32_t>(kBmpFileHeaderBytes + kBmpInfoHeaderBytes + (paletted ? kPaletteBytes : 0));
  std::vector<uint8_t> head(pixelOffset, 0);
  uint8_t* p = head.data();
  p[0] = 'B';
  p[1] = 'M';
  PutLe32(p + 2, static_cast<uint32_t>(pixelOffset + image.SizeBytes()));
  PutLe32(p + 10, pixelOffset);
  uint8_t* info = p + kBmpFileHeaderBytes;
  PutLe32(info + 0, 40);
  PutLe32(info + 4, static_cast<uint32_t>(image.width));
  PutLe32(info + 8, static_cast<uint32_t>(image.height));  // positive: bottom-up
  PutLe16(info + 12, 1);
  PutLe16(info + 14, static_cast<uint16_t>(image.bitsPerPixel));
  if (paletted) {
    uint8_t* pal = info + kBmpInfoHeaderBytes;
    if (image.palette != nullptr) {
      std::memcpy(pal, image.palette, kPaletteBytes);
    } else {
      for (int i = 0; i < 256; ++i) {
        pal[4 * i + 0] = pal[4 * i + 1] = pal[4 * i + 2] = static_cast<uint8_t>(i);
        pal[4 * i + 3] = 0;
      }
    }
  }
  UniqueFile file = OpenForWrite(path);
  if (!file) return 0;
  bool ok = WriteAll(file.get(), head.data(), head.size());
  // The file keeps the bottom of the picture first; memory row 0 is the top.
  for (int y = image.height - 1; ok && y >= 0; --y) {
    ok = WriteAll(file.get(), image.Row(y), static_cast<std::size_t>(image.stride));
  }
  ok = CloseChecked(file) && ok;
  return ok ? 1 : 0;
}

int WriteRaw(const std::string& path, const ImageView& image) {
  UniqueFile file = OpenForWrite(path);
  if (!file) return 0;
  bool ok = true;
  for (int y = 0; ok && y < image.height; ++y) {
    ok = WriteAll(file.get(), image.Row(y), static_cast<std::size_t>(image.stride));
  }
  ok = CloseChecked(file) && ok;
  return ok ? 1 : 0;
}

// ---- JPEG ----------------------------------------------------------------

// One picture row (top first) as the encoder takes it: grey bytes or
// red-green-blue triples of 8 bits.
void JpegRow(const ImageView& image, int memoryRow, uint8_t* out) {
  const uint8_t* src = image.Row(memoryRow);
  const int w = image.width;
  switch (image.bitsPerPixel) {
    case 8:
      std::memcpy(out, src, static_cast<std::size_t>(w));
      break;
    case 16:  // high byte of each little-endian sample
      for (int x = 0; x < w; ++x) out[x] = src[2 * x + 1];
      break;
    case 24:
    case 32: {
      const int bpp = image.bitsPerPixel / 8;
      for (int x = 0; x < w; ++x) {
        out[3 * x + 0] = src[bpp * x + 2];
        out[3 * x + 1] = src[bpp * x + 1];
        out[3 * x + 2] = src[bpp * x + 0];
      }
      break;
    }
    default: {  // 48, 64: high byte of blue, green, red words
      const int bpp = image.bitsPerPixel / 8;
      for (int x = 0; x < w; ++x) {
        out[3 * x + 0] = src[bpp * x + 5];
        out[3 * x + 1] = src[bpp * x + 3];
        out[3 * x + 2] = src[bpp * x + 1];
      }
      break;
    }
  }
}

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

void JpegErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  platform::DebugLog("storage", "jpeg: %s", text);
  std::longjmp(err->jump, 1);
}

// Everything between setjmp and a possible longjmp is plain C data, so the
// jump skips no destructor. The caller owns the file and the row buffer.
bool CompressJpeg(std::FILE* file, const ImageView& image, int quality, uint8_t* row) {
  jpeg_compress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegErrorExit;
  if (setjmp(err.jump) != 0) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = static_cast<JDIMENSION>(image.width);
  cinfo.image_height = static_cast<JDIMENSION>(image.height);
  const bool grey = image.bitsPerPixel <= 16;
  cinfo.input_components = grey ? 1 : 3;
  cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  for (int y = 0; y < image.height; ++y) {
    JpegRow(image, y, row);
    JSAMPROW rows[1] = {row};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

int WriteJpeg(const std::string& path, const ImageView& image, int quality) {
  std::vector<uint8_t> row(static_cast<std::size_t>(image.width) * 3);
  UniqueFile file = OpenForWrite(path);
  if (!file) return 0;
  bool ok = CompressJpeg(file.get(), image, quality, row.data());
  ok = CloseChecked(file) && ok;
  return ok ? 1 : 0;
}

// ---- PNG -----------------------------------------------------------------

// One packed copy of the image, memory row 0 first. The row packer is picked
// once per frame by the caller, so nothing branches on the format per row.
using RowPacker = void (*)(const uint8_t* src, uint8_t* dst, int width, std::size_t rowBytes);

std::vector<uint8_t> PackRows(const ImageView& image, std::size_t rowBytes, RowPacker pack) {
  std::vector<uint8_t> out(rowBytes * static_cast<std::size_t>(image.height));
  for (int y = 0; y < image.height; ++y) {
    pack(image.Row(y), out.data() + rowBytes * static_cast<std::size_t>(y), image.width, rowBytes);
  }
  return out;
}

void CopyRow(const uint8_t* src, uint8_t* dst, int, std::size_t rowBytes) { std::memcpy(dst, src, rowBytes); }

// Every 16-bit sample of the row byte-swapped.
void SwapSampleBytesRow(const uint8_t* src, uint8_t* dst, int, std::size_t rowBytes) {
  for (std::size_t i = 0; i + 1 < rowBytes; i += 2) {
    dst[i] = src[i + 1];
    dst[i + 1] = src[i];
  }
}

// Pixels as the encoder takes them: 16-bit samples big-endian, the fourth
// channel an opaque alpha.
void PngRow32(const uint8_t* src, uint8_t* dst, int w, std::size_t) {
  for (int x = 0; x < w; ++x) {  // the stored fourth byte is 0 for an opaque pixel
    dst[4 * x + 0] = src[4 * x + 0];
    dst[4 * x + 1] = src[4 * x + 1];
    dst[4 * x + 2] = src[4 * x + 2];
    dst[4 * x + 3] = static_cast<uint8_t>(~src[4 * x + 3]);
  }
}

void PngRow64(const uint8_t* src, uint8_t* dst, int w, std::size_t) {
  for (int x = 0; x < w; ++x) {
    for (int c = 0; c < 3; ++c) {
      dst[8 * x + 2 * c + 0] = src[8 * x + 2 * c + 1];
      dst[8 * x + 2 * c + 1] = src[8 * x + 2 * c + 0];
    }
    dst[8 * x + 6] = 0xFF;
    dst[8 * x + 7] = 0xFF;
  }
}

std::vector<uint8_t> PngPixels(const ImageView& image, std::size_t rowBytes) {
  switch (image.bitsPerPixel) {
    case 8:
    case 24: return PackRows(image, rowBytes, CopyRow);
    case 32: return PackRows(image, rowBytes, PngRow32);
    case 64: return PackRows(image, rowBytes, PngRow64);
    default: return PackRows(image, rowBytes, SwapSampleBytesRow);  // 16, 48
  }
}

void PngErrorFn(png_structp png, png_const_charp message) {
  std::fprintf(stderr, "libpng error: %s\n", message);
  png_longjmp(png, 1);
}

void PngWarningFn(png_structp, png_const_charp message) {
  platform::DebugLog("storage", "libpng warning: %s", message);
}

// As with JPEG, only plain C data lives across the jump target.
bool EncodePng(std::FILE* file, const ImageView& image, png_bytepp rows) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngErrorFn, PngWarningFn);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  int depth = 8;
  int colorType = PNG_COLOR_TYPE_GRAY;
  switch (image.bitsPerPixel) {
    case 8: break;
    case 16: depth = 16; break;
    case 24: colorType = PNG_COLOR_TYPE_RGB; break;
    case 32: colorType = PNG_COLOR_TYPE_RGB_ALPHA; break;
    case 48: depth = 16; colorType = PNG_COLOR_TYPE_RGB; break;
    default: depth = 16; colorType = PNG_COLOR_TYPE_RGB_ALPHA; break;
  }
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height),
               depth, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_set_bgr(png);
  png_write_image(png, rows);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

int WritePng(const std::string& path, const ImageView& image) {
  const std::size_t rowBytes = static_cast<std::size_t>(image.width) * (image.bitsPerPixel / 8);
  std::vector<uint8_t> pixels;
  std::vector<png_bytep> rows;
  try {
    pixels = PngPixels(image, rowBytes);
    rows.resize(static_cast<std::size_t>(image.height));
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "libpng error: %s\n", "Zovizodud: Out of memory");
    return 0;
  }
  for (int y = 0; y < image.height; ++y) rows[static_cast<std::size_t>(y)] = pixels.data() + rowBytes * y;
  UniqueFile file = OpenForWrite(path);
  if (!file) return 0;
  bool ok = EncodePng(file.get(), image, rows.data());
  ok = CloseChecked(file) && ok;
  return ok ? 1 : 0;
}

// ---- TIFF ----------------------------------------------------------------

// Packed rows: red first for colour, 16-bit samples little-endian as in
// memory, the fourth channel 0 (8-bit) or 0xFFFF.
template <int Bpp>
void TiffRow8(const uint8_t* src, uint8_t* dst, int w, std::size_t) {
  for (int x = 0; x < w; ++x) {
    dst[Bpp * x + 0] = src[Bpp * x + 2];
    dst[Bpp * x + 1] = src[Bpp * x + 1];
    dst[Bpp * x + 2] = src[Bpp * x + 0];
    if constexpr (Bpp == 4) dst[Bpp * x + 3] = 0;
  }
}

template <int Bpp>
void TiffRow16(const uint8_t* src, uint8_t* dst, int w, std::size_t) {
  for (int x = 0; x < w; ++x) {
    std::memcpy(dst + Bpp * x + 0, src + Bpp * x + 4, 2);
    std::memcpy(dst + Bpp * x + 2, src + Bpp * x + 2, 2);
    std::memcpy(dst + Bpp * x + 4, src + Bpp * x + 0, 2);
    if constexpr (Bpp == 8) dst[Bpp * x + 6] = dst[Bpp * x + 7] = 0xFF;
  }
}

std::vector<uint8_t> TiffStrip(const ImageView& image, std::size_t rowBytes) {
  switch (image.bitsPerPixel) {
    case 8:
    case 16: return PackRows(image, rowBytes, CopyRow);
    case 24: return PackRows(image, rowBytes, TiffRow8<3>);
    case 32: return PackRows(image, rowBytes, TiffRow8<4>);
    case 48: return PackRows(image, rowBytes, TiffRow16<6>);
    default: return PackRows(image, rowBytes, TiffRow16<8>);  // 64
  }
}

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

int WriteTiff(const std::string& path, const ImageView& image) {
  const int bpp = image.bitsPerPixel / 8;
  const std::size_t rowBytes = static_cast<std::size_t>(image.width) * bpp;
  std::vector<uint8_t> strip = TiffStrip(image, rowBytes);
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpen(path.c_str(), "w"));
  if (!tif) return 0;
  const bool grey = image.bitsPerPixel <= 16;
  const int sampleBits = (image.bitsPerPixel == 16 || image.bitsPerPixel >= 48) ? 16 : 8;
  const int samples = grey ? 1 : (image.bitsPerPixel == 32 || image.bitsPerPixel == 64 ? 4 : 3);
  TIFF* t = tif.get();
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image.width));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image.height));
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, sampleBits);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
  const tmsize_t written = TIFFWriteEncodedStrip(t, 0, strip.data(), static_cast<tmsize_t>(strip.size()));
  // Closing writes the directory; TIFFFlush reports whether that worked.
  const bool flushed = TIFFFlush(t) == 1;
  tif.reset();
  return (written == static_cast<tmsize_t>(strip.size()) && flushed) ? 1 : 0;
}

}  // namespace

int WriteImageFile(const std::string& path, const ImageView& image, int format, int /*significantBits*/) {
  if (format < kFormatBmp || format > kFormatTiff) return 0;
  if (!image.Valid()) return 0;
  try {
    switch (format) {
      case kFormatBmp: return WriteBmp(path, image);
      case kFormatRaw: return WriteRaw(path, image);
      case kFormatJpeg100: return WriteJpeg(path, image, 100);
      case kFormatJpeg70: return WriteJpeg(path, image, 70);
      case kFormatJpeg20: return WriteJpeg(path, image, 20);
      case kFormatPng: return WritePng(path, image);
      default: return WriteTiff(path, image);
    }
  } catch (const std::exception& e) {
    platform::DebugLog("storage", "image write failed: %s", e.what());
    return 0;
  }
}

}  // namespace orvane::storage
