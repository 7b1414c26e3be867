// Turning the output image of a colour mode into what a preview window shows.
//
// The display source of a colour mode is an 8-bit grey image (modes 0, 1) or
// a 24-bit image (modes 2..5). The 8-bit and 24-bit output images are shown
// as they are; the others are converted into a display image of the caller:
// 16-bit samples and the 16-bit words of 48/64-bit pixels by their top eight
// significant bits (sample >> sampleShift, saturated at 255), 32-bit pixels
// by their first three bytes.
//
// When the window's client area has another size than the source, the source
// is scaled nearest-neighbour into the caller's preview image, which is made
// again only when the client size changes.
//
// Thread: the caller's, with the lock that guards the images held.
#pragma once

#include "imaging/dib_image.h"
#include "ui/preview_window.h"

namespace orvane::ui {

// The display source of `output` for `colorMode` (0..5): `output` itself for
// modes 0 and 2, else `grey8` (mode 1) or `colour24` (modes 3..5) after the
// conversion, made at the output's size when they do not have it. Null when
// the output is empty or does not fit the mode.
const imaging::CDibImage* DisplaySource(int colorMode, const imaging::CDibImage& output,
                                        imaging::CDibImage& grey8, imaging::CDibImage& colour24,
                                        int sampleShift);

// `source` when it has the client size, else `previewImage` remade at the
// client size (same depth as the source) when needed and filled by
// nearest-neighbour scaling. Null when the sizes are not positive or memory
// is short.
const imaging::CDibImage* FitToClient(const imaging::CDibImage& source,
                                      imaging::CDibImage& previewImage, int width, int height);

// A view of an 8-bit or 24-bit image for PreviewWindow::Draw.
FrameView ViewOf(const imaging::CDibImage& image);

}  // namespace orvane::ui
