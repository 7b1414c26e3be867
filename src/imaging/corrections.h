// Corrections on the raw image: flat-field correction against black and
// white references, defect maps, the dot (defect pixel) filter and the grey
// (per-phase gain and offset) correction.
#pragma once

#include "imaging/dib_image.h"

namespace orvane::imaging {

// Reference images are 320 x 256.
inline constexpr int kReferenceWidth = 320;
inline constexpr int kReferenceHeight = 256;

// Rebuilds a defect map from a reference of the same size and depth: for rows
// 2..h-3 and columns 2..w-3 an entry is 1 when a black reference exceeds 192
// (8-bit) / 12288 (16-bit), resp. a white reference is below 64 / 4096; the
// other entries are left as they are. False when the images do not match.
bool BuildDefectMap(const CDibImage& reference, bool blackReference, CDibImage& map);

// Flat-field correction of an 8- or 16-bit raw image in place. `border` is 2
// for the 320 x 256 sensor, else 0; (originX, originY) is the image origin on
// the sensor, added to the pixel position to find the reference pixel. Pixels
// whose reference pixel lies outside the references are left alone.
void FlatFieldCorrect(CDibImage& raw, const CDibImage& black, const CDibImage& white, int border,
                      int originX, int originY);

// Dot filter: marks pixels that the defect maps flag or that differ from the
// mean of their four neighbours by at least the threshold (30 for 8-bit,
// 480 for 16-bit), then repairs each mark from the nearest unmarked pixel in
// each direction. The outermost rows and columns are never touched. The maps
// may be null or empty. `work` receives the marks (re-made if needed).
void DotFilter(CDibImage& raw, const CDibImage* defectBlack, const CDibImage* defectWhite,
               CDibImage& work);

// Grey correction parameters: Bayer mode, gains R, G1, G2, B, offsets R, G1,
// G2, B (all 128 = neutral).
struct GreyParams {
  int bayerMode = 0;
  int gain[4] = {128, 128, 128, 128};
  int offset[4] = {128, 128, 128, 128};
};

// True when every gain and offset is 128 (the correction is then skipped).
bool GreyIsNeutral(const GreyParams& p);
// new = offset + old * gain / 128 per phase, clamped. 8- or 16-bit images.
void GreyCorrect(CDibImage& raw, const GreyParams& p);
// One-shot automatic gains from the mean of each phase over samples whose
// byte value is 1..254 (a 16-bit sample's 10 significant bits shifted down
// to one byte); gain G1 = 128. A phase without such samples (or a
// zero mean) keeps its gain. Returns false when nothing could be computed.
bool GreyAutoGains(const CDibImage& raw, GreyParams& p);

}  // namespace orvane::imaging
