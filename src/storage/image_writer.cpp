/*
 * Writes an image view to a file as BMP, raw, JPEG, PNG or TIFF. WriteImageFile checks the format
 * and view, opens an AtomicFile and calls one per-format writer. Each writer converts memory rows
 * into the layout its encoder takes, using a packer chosen once per image. libjpeg and libpng
 * report errors by longjmp back to a setjmp in the function that owns their structures. A writer
 * failure records errno in the AtomicFile and abandons it; only a successful Commit replaces the
 * target.
 */
#include "storage/image_writer.h"

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/debug.h"
#include "storage/file_util.h"

namespace orvane::storage {
namespace {

// ---- Row packers -----------------------------------------------------------
//
// Every writer hands its encoder packed rows made by one packer, picked once
// per image, so nothing branches on the format per pixel.

// Bits dropped from a grey 16-bit sample to show its significant bits as 8.
int GreyShift(int significantBits) { return std::clamp(significantBits, 8, 16) - 8; }

// Reads one little-endian 16-bit sample.
inline uint16_t Load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// 16-bit grey -> 8-bit grey; samples above the significant range saturate.
void GreyTo8(const uint8_t* src, uint8_t* dst, int w, int shift) {
  // Example: 12 significant bits give shift 4, so 0x0ABC (2748) becomes 171, and 0x1000 (4096)
  // gives 256, which saturates to 255.
  for (int x = 0; x < w; ++x)
    dst[x] = static_cast<uint8_t>(std::min(Load16(src + 2 * x) >> shift, 255));
}

// Colour pixels of Bpp bytes (blue, green, red first) -> 8-bit triples, in
// blue-green-red (BMP) or red-green-blue (JPEG) order; 16-bit channels give
// their high byte.
template <int Bpp, bool Rgb>
void ColourTo24(const uint8_t* src, uint8_t* dst, int w) {
  // For 48 and 64 bits, each channel is two little-endian bytes and the high byte sits at offset
  // 1. With Bpp 8, blue, green and red come from p[1], p[3] and p[5]. Any fourth channel is
  // skipped.
  constexpr int kHigh = Bpp >= 6 ? 1 : 0;  // byte of a channel that is kept
  constexpr int kStep = Bpp >= 6 ? 2 : 1;  // bytes per channel
  for (int x = 0; x < w; ++x) {
    const uint8_t* p = src + Bpp * x;
    const uint8_t b = p[0 * kStep + kHigh], g = p[1 * kStep + kHigh], r = p[2 * kStep + kHigh];
    dst[3 * x + 0] = Rgb ? r : b;
    dst[3 * x + 1] = g;
    dst[3 * x + 2] = Rgb ? b : r;
  }
}

using Packer = void (*)(const uint8_t* src, uint8_t* dst, int width, int shift);

// Adapts ColourTo24 to the Packer signature; the grey shift is ignored.
template <int Bpp, bool Rgb>
void ColourTo24Packer(const uint8_t* src, uint8_t* dst, int w, int) {
  ColourTo24<Bpp, Rgb>(src, dst, w);
}
// Used when 8-bit pixels pass through unchanged; the shift is ignored.
void Copy8(const uint8_t* src, uint8_t* dst, int w, int) {
  std::memcpy(dst, src, static_cast<std::size_t>(w));
}
// Copies 4-byte pixels unchanged; the shift is ignored.
void Copy32(const uint8_t* src, uint8_t* dst, int w, int) {
  std::memcpy(dst, src, static_cast<std::size_t>(w) * 4);
}

// ---- BMP and raw: written by this library ---------------------------------

constexpr std::size_t kBmpFileHeaderBytes = 14;
// Size of the 40-byte info header that follows the 14-byte file header.
constexpr std::size_t kBmpInfoHeaderBytes = 40;
// 256 palette entries of 4 bytes each.
constexpr std::size_t kPaletteBytes = 1024;

// What a BMP reader can show: grey stays 8-bit paletted (16-bit grey scaled
// to it), 24 and 32 bits stay, 48 and 64 bits become 24 bits.
struct BmpPlan {
  // Bits per pixel written to the file.
  int bits;
  // Converts one memory row into one file row of `bits`.
  Packer pack;
};

// The default branch serves 64-bit colour, the only depth left once the view is valid.
BmpPlan PlanBmp(int bitsPerPixel) {
  switch (bitsPerPixel) {
    case 8:
      return {8, Copy8};
    case 16:
      return {8, GreyTo8};
    case 24:
      return {24, ColourTo24Packer<3, false>};
    case 32:
      return {32, Copy32};
    case 48:
      return {24, ColourTo24Packer<6, false>};
    default:
      return {24, ColourTo24Packer<8, false>};
  }
}

// Header and palette are built in one zeroed buffer. Fields not set here, such as compression and
// resolution, stay 0. Example: width 10 at 24 bits gives outStride (30 + 3) & ~3 = 32. Height 5
// then gives a file size of 54 + 160 = 214 bytes.
bool WriteBmp(std::FILE* file, const ImageView& image, int shift) {
  const BmpPlan plan = PlanBmp(image.bitsPerPixel);
  const bool paletted = plan.bits == 8;
  const std::size_t outStride = static_cast<std::size_t>(PaddedStride(image.width, plan.bits));
  const uint32_t pixelOffset =
      static_cast<uint32_t>(kBmpFileHeaderBytes + kBmpInfoHeaderBytes + (paletted ? kPaletteBytes : 0));
  std::vector<uint8_t> head(pixelOffset, 0);
  uint8_t* p = head.data();
  p[0] = 'B';
  p[1] = 'M';
  PutLe32(p + 2,
          static_cast<uint32_t>(pixelOffset + outStride * static_cast<std::size_t>(image.height)));
  PutLe32(p + 10, pixelOffset);
  uint8_t* info = p + kBmpFileHeaderBytes;
  PutLe32(info + 0, 40);
  PutLe32(info + 4, static_cast<uint32_t>(image.width));
  PutLe32(info + 8, static_cast<uint32_t>(image.height));  // positive: bottom-up
  PutLe16(info + 12, 1);
  PutLe16(info + 14, static_cast<uint16_t>(plan.bits));
  if (paletted) {
    uint8_t* pal = info + kBmpInfoHeaderBytes;
    // A given palette is used only for an 8-bit source. 16-bit grey converted to 8 bits always
    // gets the grey ramp.
    if (image.palette != nullptr && image.bitsPerPixel == 8) {
      std::memcpy(pal, image.palette, kPaletteBytes);
    } else {
      for (int i = 0; i < 256; ++i) {
        pal[4 * i + 0] = pal[4 * i + 1] = pal[4 * i + 2] = static_cast<uint8_t>(i);
        pal[4 * i + 3] = 0;
      }
    }
  }
  bool ok = WriteAll(file, head.data(), head.size());
  // Depths 8, 24 and 32 are written straight from memory, outStride bytes per row, with no
  // conversion.
  if (plan.bits == image.bitsPerPixel) {
    // The file keeps the bottom of the picture first; memory row 0 is the top.
    for (int y = image.height - 1; ok && y >= 0; --y) ok = WriteAll(file, image.Row(y), outStride);
    return ok;
  }
  // The row is zeroed once. Packers write only the pixel bytes, so the padding up to outStride
  // stays 0 for every row.
  std::vector<uint8_t> row(outStride, 0);
  for (int y = image.height - 1; ok && y >= 0; --y) {
    plan.pack(image.Row(y), row.data(), image.width, shift);
    ok = WriteAll(file, row.data(), row.size());
  }
  return ok;
}

// Rows are written top first with their full memory stride, padding included, so the file holds
// height * stride bytes.
bool WriteRaw(std::FILE* file, const ImageView& image) {
  bool ok = true;
  for (int y = 0; ok && y < image.height; ++y) {
    ok = WriteAll(file, image.Row(y), static_cast<std::size_t>(image.stride));
  }
  return ok;
}

// ---- JPEG ------------------------------------------------------------------

Packer JpegPacker(int bitsPerPixel) {
  // Channels go out red first to match JCS_RGB. The 32-bit fourth channel is dropped.
  switch (bitsPerPixel) {
    case 8:
      return Copy8;
    case 16:
      return GreyTo8;
    case 24:
      return ColourTo24Packer<3, true>;
    case 32:
      return ColourTo24Packer<4, true>;
    case 48:
      return ColourTo24Packer<6, true>;
    default:
      return ColourTo24Packer<8, true>;
  }
}

// mgr must stay the first member: libjpeg passes back only the jpeg_error_mgr pointer, and
// JpegErrorExit casts it to the whole struct.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// Replaces the default error exit. It formats and logs the message, then jumps back to the setjmp
// in CompressJpeg instead of returning.
void JpegErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  platform::DebugLog("storage", "jpeg: %s", text);
  std::longjmp(err->jump, 1);
}

// Everything between setjmp and a possible longjmp is plain C data, so the
// jump skips no destructor. The caller owns the file and the row buffer.
bool CompressJpeg(std::FILE* file, const ImageView& image, int quality, int shift, uint8_t* row) {
  const Packer pack = JpegPacker(image.bitsPerPixel);
  jpeg_compress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegErrorExit;
  // A nonzero return means JpegErrorExit jumped here. The compressor is destroyed and the error is
  // reported as false.
  if (setjmp(err.jump) != 0) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = static_cast<JDIMENSION>(image.width);
  cinfo.image_height = static_cast<JDIMENSION>(image.height);
  // 8- and 16-bit sources are single-channel grey. Everything else becomes 3-channel RGB.
  const bool grey = image.bitsPerPixel <= 16;
  cinfo.input_components = grey ? 1 : 3;
  cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  // Progressive coding is chosen after the defaults, so the scans use the quality set above.
  jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  // Memory row 0 is the top of the picture, which is the order libjpeg expects scanlines in.
  for (int y = 0; y < image.height; ++y) {
    pack(image.Row(y), row, image.width, shift);
    JSAMPROW rows[1] = {row};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

bool WriteJpeg(std::FILE* file, const ImageView& image, int quality, int shift) {
  // width * 3 bytes also covers a grey row of width bytes. The vector lives outside CompressJpeg,
  // so a longjmp there skips no destructor of it.
  std::vector<uint8_t> row(static_cast<std::size_t>(image.width) * 3);
  return CompressJpeg(file, image, quality, shift, row.data());
}

// ---- PNG -------------------------------------------------------------------

using RowPacker = void (*)(const uint8_t* src, uint8_t* dst, int width, std::size_t rowBytes);

// All rows go into one contiguous buffer, rowBytes apart, with no padding between them.
std::vector<uint8_t> PackRows(const ImageView& image, std::size_t rowBytes, RowPacker pack) {
  std::vector<uint8_t> out(rowBytes * static_cast<std::size_t>(image.height));
  for (int y = 0; y < image.height; ++y) {
    pack(image.Row(y), out.data() + rowBytes * static_cast<std::size_t>(y), image.width, rowBytes);
  }
  return out;
}

// For 24 bits, this keeps the blue-green-red order; png_set_bgr in EncodePng accounts for it.
void CopyRow(const uint8_t* src, uint8_t* dst, int, std::size_t rowBytes) { std::memcpy(dst, src, rowBytes); }

// Every 16-bit sample of the row byte-swapped.
void SwapSampleBytesRow(const uint8_t* src, uint8_t* dst, int, std::size_t rowBytes) {
  // PNG stores 16-bit samples big-endian. Example: memory bytes 0x34 0x12 become 0x12 0x34.
  for (std::size_t i = 0; i + 1 < rowBytes; i += 2) {
    dst[i] = src[i + 1];
    dst[i + 1] = src[i];
  }
}

// Pixels as the encoder takes them: 16-bit samples big-endian, the fourth
// channel an opaque alpha.
void PngRow32(const uint8_t* src, uint8_t* dst, int w, std::size_t) {
  // Example: a stored fourth byte of 0 becomes alpha 255.
  for (int x = 0; x < w; ++x) {  // the stored fourth byte is 0 for an opaque pixel
    dst[4 * x + 0] = src[4 * x + 0];
    dst[4 * x + 1] = src[4 * x + 1];
    dst[4 * x + 2] = src[4 * x + 2];
    dst[4 * x + 3] = static_cast<uint8_t>(~src[4 * x + 3]);
  }
}

// The three colour channels become big-endian. Alpha is set to 0xFFFF whatever the stored fourth
// channel holds.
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

// The default branch covers 16-bit grey and 48-bit colour, whose samples only need their bytes
// swapped.
std::vector<uint8_t> PngPixels(const ImageView& image, std::size_t rowBytes) {
  switch (image.bitsPerPixel) {
    case 8:
    case 24: return PackRows(image, rowBytes, CopyRow);
    case 32: return PackRows(image, rowBytes, PngRow32);
    case 64: return PackRows(image, rowBytes, PngRow64);
    default: return PackRows(image, rowBytes, SwapSampleBytesRow);  // 16, 48
  }
}

// libpng requires this handler not to return, so it jumps to the setjmp in EncodePng.
void PngErrorFn(png_structp png, png_const_charp message) {
  std::fprintf(stderr, "libpng error: %s\n", message);
  png_longjmp(png, 1);
}

// Warnings are only logged; encoding carries on.
void PngWarningFn(png_structp, png_const_charp message) {
  platform::DebugLog("storage", "libpng warning: %s", message);
}

// As with JPEG, only plain C data lives across the jump target.
bool EncodePng(std::FILE* file, const ImageView& image, int greyBits, png_bytepp rows) {
  // The handlers are installed at creation, so errors after this point reach PngErrorFn.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngErrorFn, PngWarningFn);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // Reached again through PngErrorFn. Both structures are freed, and the result is false.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  // Maps each depth to a PNG bit depth and colour type; the default branch is 64-bit RGBA.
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
  // greyBits is already clamped to 8..16, so values 8..15 add an sBIT chunk.
  if (image.bitsPerPixel == 16 && greyBits < 16) {
    // The samples keep their values; sBIT tells viewers how many bits of
    // them carry the picture, so they show it bright instead of near black.
    png_color_8 sig{};
    sig.gray = static_cast<png_byte>(greyBits);
    png_set_sBIT(png, info, &sig);
  }
  png_write_info(png, info);
  // The buffer holds colour blue first, and this tells libpng to take it in that order.
  png_set_bgr(png);
  // Writes every row from the pointer array in one call, top row first.
  png_write_image(png, rows);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Buffers are built here, outside the setjmp in EncodePng, so a longjmp skips no destructor. An
// allocation failure sets errno to ENOMEM, which WriteImageFile passes on to the AtomicFile.
bool WritePng(std::FILE* file, const ImageView& image, int greyBits) {
  const std::size_t rowBytes = static_cast<std::size_t>(image.width) * (image.bitsPerPixel / 8);
  std::vector<uint8_t> pixels;
  std::vector<png_bytep> rows;
  try {
    pixels = PngPixels(image, rowBytes);
    rows.resize(static_cast<std::size_t>(image.height));
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "libpng error: %s\n", "Zovizodud: Out of memory");
    errno = ENOMEM;
    return false;
  }
  // Each pointer marks the start of one packed row in the single pixel buffer.
  for (int y = 0; y < image.height; ++y) rows[static_cast<std::size_t>(y)] = pixels.data() + rowBytes * y;
  return EncodePng(file, image, greyBits, rows.data());
}

// ---- TIFF ------------------------------------------------------------------

// Packed rows: red first for colour, 16-bit samples little-endian as in
// memory, the fourth channel an opaque alpha (255 or 0xFFFF).
template <int Bpp>
void TiffRow8(const uint8_t* src, uint8_t* dst, int w, std::size_t) {
  // Swaps blue and red so red comes first. With Bpp 4, the fourth byte becomes 0xFF.
  for (int x = 0; x < w; ++x) {
    dst[Bpp * x + 0] = src[Bpp * x + 2];
    dst[Bpp * x + 1] = src[Bpp * x + 1];
    dst[Bpp * x + 2] = src[Bpp * x + 0];
    if constexpr (Bpp == 4) dst[Bpp * x + 3] = 0xFF;
  }
}

template <int Bpp>
void TiffRow16(const uint8_t* src, uint8_t* dst, int w, std::size_t) {
  // Whole 2-byte samples are moved, so their byte order stays as in memory. With Bpp 8, the fourth
  // sample becomes 0xFFFF.
  for (int x = 0; x < w; ++x) {
    std::memcpy(dst + Bpp * x + 0, src + Bpp * x + 4, 2);
    std::memcpy(dst + Bpp * x + 2, src + Bpp * x + 2, 2);
    std::memcpy(dst + Bpp * x + 4, src + Bpp * x + 0, 2);
    if constexpr (Bpp == 8) dst[Bpp * x + 6] = dst[Bpp * x + 7] = 0xFF;
  }
}

// Grey rows of 8 and 16 bits are copied unchanged.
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

// Lets a unique_ptr close the TIFF handle.
struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

// The whole image becomes one uncompressed strip of unpadded rows, width * bytes per pixel each.
bool WriteTiff(int fd, const std::string& name, const ImageView& image, int greyBits) {
  const int bpp = image.bitsPerPixel / 8;
  const std::size_t rowBytes = static_cast<std::size_t>(image.width) * bpp;
  std::vector<uint8_t> strip = TiffStrip(image, rowBytes);
  // libtiff closes the descriptor it is given; the temporary file stays
  // open through our own.
  const int own = ::dup(fd);
  // errno is still the one set by dup, and WriteImageFile passes it on.
  if (own < 0) return false;
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFFdOpen(own, name.c_str(), "w"));
  if (!tif) {
    ::close(own);
    return false;
  }
  const bool grey = image.bitsPerPixel <= 16;
  const bool alpha = image.bitsPerPixel == 32 || image.bitsPerPixel == 64;
  // Example: 64 bits give 16 bits per sample and 4 samples; 24 bits give 8 bits and 3 samples.
  const int sampleBits = (image.bitsPerPixel == 16 || image.bitsPerPixel >= 48) ? 16 : 8;
  const int samples = grey ? 1 : (alpha ? 4 : 3);
  TIFF* t = tif.get();
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image.width));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image.height));
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, sampleBits);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
  if (alpha) {
    // The fourth sample is an opaque alpha, not associated with the colour.
    const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  if (image.bitsPerPixel == 16 && greyBits < 16) {
    // Example: 12 significant bits give a maximum sample value of 4095.
    TIFFSetField(t, TIFFTAG_MAXSAMPLEVALUE, static_cast<uint16_t>((1u << greyBits) - 1));
  }
  const tmsize_t written = TIFFWriteEncodedStrip(t, 0, strip.data(), static_cast<tmsize_t>(strip.size()));
  // errno is saved at once, because the flush and close that follow can change it.
  const int writeError = errno;
  // Closing writes the directory; TIFFFlush reports whether that worked.
  const bool flushed = TIFFFlush(t) == 1;
  const int flushError = errno;
  // Closes the TIFF handle and the duplicate descriptor. The AtomicFile keeps its own descriptor.
  tif.reset();
  // A short strip write is reported ahead of a flush failure, with the errno saved at that point.
  if (written != static_cast<tmsize_t>(strip.size())) {
    errno = writeError;
    return false;
  }
  errno = flushError;
  return flushed;
}

}  // namespace

// A bad format code or an invalid view returns 0 before any file is opened, and LastFileError
// stays 0.
int WriteImageFile(const std::string& path, const ImageView& image, int format,
                   int significantBits) {
  ClearFileError();
  if (format < kFormatBmp || format > kFormatTiff) return 0;
  if (!image.Valid()) return 0;
  // Example: significantBits 4 gives greyBits 8 and shift 0; 12 gives greyBits 12 and shift 4; 20
  // gives 16 and 0.
  const int greyBits = std::clamp(significantBits, 8, 16);
  const int shift = GreyShift(significantBits);
  try {
    platform::AtomicFile out;
    if (!out.Open(path)) {
      NoteFileError(out.error());
      return 0;
    }
    std::FILE* f = out.stream();
    // Cleared so the errno read after a failed writer comes from this call, not from an earlier
    // one.
    errno = 0;
    bool ok = false;
    switch (format) {
      case kFormatBmp:
        ok = WriteBmp(f, image, shift);
        break;
      case kFormatRaw:
        ok = WriteRaw(f, image);
        break;
      case kFormatJpeg100:
        ok = WriteJpeg(f, image, 100, shift);
        break;
      case kFormatJpeg70:
        ok = WriteJpeg(f, image, 70, shift);
        break;
      case kFormatJpeg20:
        ok = WriteJpeg(f, image, 20, shift);
        break;
      case kFormatPng:
        ok = WritePng(f, image, greyBits);
        break;
      default:
        // Only TIFF is left after the range check. It writes through the AtomicFile's descriptor
        // and target name, not through its stdio stream.
        ok = WriteTiff(out.fd(), out.target(), image, greyBits);
        break;
    }
    // The cause is stored before Commit or Abandon can change errno.
    if (!ok) out.Fail(errno);
    if (!ok || !out.Commit()) {
      out.Abandon();
      NoteFileError(out.error());
      return 0;
    }
    return 1;
  } catch (const std::exception& e) {
    platform::DebugLog("storage", "image write failed: %s", e.what());
    NoteFileError(ENOMEM);
    return 0;
  }
}

}  // namespace orvane::storage
