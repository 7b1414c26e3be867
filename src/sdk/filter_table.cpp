/*
 * Classifies filter identifiers for the session's filter get and set paths. Identifiers kept in
 * the session are rows of one fixed table giving each one's accepted range and the FilterValues
 * field that holds it. KindOf checks the identifiers with their own handling first and only then
 * falls back to the table, so a caller dispatches on the kind and, for Stored, uses the row from
 * FindStoredFilter.
 */
#include "sdk/filter_table.h"

#include <array>

namespace orvane::sdk {

namespace {

// Each row pairs an identifier with its minimum and maximum and a pointer to the int32_t member of
// FilterValues that holds it; applied to a FilterValues object, the contrast row's pointer reaches
// its contrast member.
constexpr std::array<StoredFilter, 22> kStoredFilters = {{
    {ORVANE_FILTER_BRIGHTNESS, -255, 255, &FilterValues::brightness},
    {ORVANE_FILTER_CONTRAST, -127, 127, &FilterValues::contrast},
    {ORVANE_FILTER_HUE, -360, 360, &FilterValues::hue},
    {ORVANE_FILTER_SATURATION, -255, 255, &FilterValues::saturation},
    {ORVANE_FILTER_SHARPNESS, 0, 30, &FilterValues::sharpness},
    {ORVANE_FILTER_BAYER_GAIN_RED, 0, 400, &FilterValues::bayerGainRed},
    {ORVANE_FILTER_BAYER_GAIN_GREEN, 0, 400, &FilterValues::bayerGainGreen},
    {ORVANE_FILTER_BAYER_GAIN_BLUE, 0, 400, &FilterValues::bayerGainBlue},
    {ORVANE_FILTER_GAMMA, 0, 200, &FilterValues::gamma},
    {ORVANE_FILTER_BAYER_MODE, 0, 3, &FilterValues::bayerMode},
    {ORVANE_FILTER_GRAY_MODE, 0, 2, &FilterValues::grayMode},
    {ORVANE_FILTER_GRAY_GAIN_R, 0, 255, &FilterValues::grayGainR},
    {ORVANE_FILTER_GRAY_GAIN_G1, 0, 255, &FilterValues::grayGainG1},
    {ORVANE_FILTER_GRAY_GAIN_G2, 0, 255, &FilterValues::grayGainG2},
    {ORVANE_FILTER_GRAY_GAIN_B, 0, 255, &FilterValues::grayGainB},
    {ORVANE_FILTER_GRAY_OFFSET_R, -255, 255, &FilterValues::grayOffsetR},
    {ORVANE_FILTER_GRAY_OFFSET_G1, -255, 255, &FilterValues::grayOffsetG1},
    {ORVANE_FILTER_GRAY_OFFSET_G2, -255, 255, &FilterValues::grayOffsetG2},
    {ORVANE_FILTER_GRAY_OFFSET_B, -255, 255, &FilterValues::grayOffsetB},
    {ORVANE_FILTER_GRAY_AUTO_ONE_SHOT, 0, 1, &FilterValues::grayAutoOneShot},
    {ORVANE_FILTER_DOT, 0, 1, &FilterValues::dotFilter},
    {ORVANE_FILTER_MASK, 0, 1, &FilterValues::maskFilter},
}};

}  // namespace

// Linear scan that returns a copy of the first row whose id matches.
std::optional<StoredFilter> FindStoredFilter(int id) {
  for (const StoredFilter& row : kStoredFilters) {
    if (row.id == id) return row;
  }
  return std::nullopt;
}

FilterKind KindOf(int id) {
  switch (id) {
    case ORVANE_FILTER_BAYER_GAIN_RGB:
      return FilterKind::PackedBayerGains;
    case ORVANE_FILTER_BAYER_GAIN_AUTO:
      return FilterKind::Switch;
    case ORVANE_FILTER_GLOBAL_GAIN:
    case ORVANE_FILTER_COLOR_GAIN_RED:
    case ORVANE_FILTER_COLOR_GAIN_GREEN1:
    case ORVANE_FILTER_COLOR_GAIN_GREEN2:
    case ORVANE_FILTER_COLOR_GAIN_BLUE:
    case ORVANE_FILTER_EXPOSURE_TIME:
    case ORVANE_FILTER_PELTIER:
    case ORVANE_FILTER_TEMPERATURE:
    case ORVANE_FILTER_GAIN_MODE:
    case ORVANE_FILTER_SHORT_EXPOSURE:
    case ORVANE_FILTER_BLACK_LEVEL:
      return FilterKind::Camera;
    default:
      // An identifier named by a case above never reaches the table, so listing it there as well
      // would not change its kind.
      return FindStoredFilter(id) ? FilterKind::Stored : FilterKind::Unknown;
  }
}

}  // namespace orvane::sdk
