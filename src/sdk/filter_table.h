// The filter-value identifiers behind Orvane_SetFilterValue and
// Orvane_GetFilterValue and their one-line wrappers.
//
// Identifiers whose value lives in the session are rows of one table (id,
// accepted range, field); the camera-backed identifiers (13-18, 100-106) and
// the few with their own rule (6 packed Bayer gains, 10 a 0/1 switch) are
// handled by the session. Anything else, including the channel identifiers
// 29-36, is unknown.
#pragma once

#include <cstdint>
#include <optional>

#include "sdk/session.h"

namespace orvane::sdk {

struct StoredFilter {
  int id;
  int32_t minimum;
  int32_t maximum;
  int32_t FilterValues::*field;
};

// The row of a stored identifier with a range; nullopt for any other id.
std::optional<StoredFilter> FindStoredFilter(int id);

enum class FilterKind { Unknown, Stored, PackedBayerGains, Switch, Camera };
FilterKind KindOf(int id);

}  // namespace orvane::sdk
