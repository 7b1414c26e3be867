/*
 * Holds one ModelTraits row per camera product and answers lookups by product id. BuildTable fills
 * a vector from designated initializers and the Fixed helper, then sorts it by productId.
 * TraitsFor builds that sorted vector once, in a function-local static, and binary-searches it.
 * Because of the sort, rows may be added in any order, but each id must appear only once, since
 * the search stops at the first match. The register-write arrays sit at namespace scope with
 * static storage, so the spans stored in rows stay valid for the whole program.
 */
#include "core/model_table.h"

#include <algorithm>
#include <array>
#include <vector>

namespace orvane::core {
namespace {

// Write sequences the rows refer to by span. Entries with two values leave pauseAfterMs at 0.
constexpr RegisterWrite kStartupVK8A[] = {{56, 0}, {62, 3}, {56, 1}};
// The third value is pauseAfterMs, so this write is followed by a 1 ms pause.
constexpr RegisterWrite kFrameVM3B[] = {{64, 192, 1}};
constexpr RegisterWrite kFrameVM3C[] = {{64, 34, 1}};
constexpr RegisterWrite kFrameIMX174[] = {{104, 0}};

// Takes t by value and returns the copy switched to OffsetRule::Fixed with both offsets set, so
// callers can keep adding fields. For example, Fixed({.productId = 0x3100}, 11, 0) gives offset72
// = 11 and offset76 = 0.
ModelTraits Fixed(ModelTraits t, uint16_t o72, uint16_t o76) {
  t.offsetRule = OffsetRule::Fixed;
  t.offset72 = o72;
  t.offset76 = o76;
  return t;
}

// Builds the table once. Rows are keyed by product id; a product without a
// row gets the neutral traits (no start-up writes, plain window registers,
// sensor readout option for triggers, no correction).
std::vector<ModelTraits> BuildTable() {
  std::vector<ModelTraits> rows;
  auto add = [&rows](ModelTraits t) { rows.push_back(t); };

  {
    // This id equals kProductChipTest. Its row differs from the neutral traits only by a 200 ms
    // frame pause.
    ModelTraits t{.productId = 0x3020};
    t.framePauseMs = 200;
    add(t);
  }
  // Adds one identical row per id in the list.
  for (int pid : {0x3030, 0x3050}) add({.productId = pid, .trigger = TriggerKind::FpgaWithRestart});
  add({.productId = 0x3090, .closePowerDown = true});
  {
    ModelTraits t{.productId = 0x30B0, .closePowerDown = true};
    t.frameWritesBefore = kFrameVM3B;
    add(t);
  }
  {
    ModelTraits t{.productId = 0x30C0, .closePowerDown = true};
    t.frameWritesBefore = kFrameVM3C;
    t.frameStreamReset = true;
    t.skipStreamResetPulse = true;
    add(t);
  }
  {
    // Designated initializers must follow member declaration order. Because trigger is declared
    // after offsetRule and several other fields, it is assigned separately.
    ModelTraits t{.productId = 0x30F0, .offsetRule = OffsetRule::FirmwareByReg17};
    t.trigger = TriggerKind::FpgaRegister48;
    add(t);
  }
  {
    ModelTraits t = Fixed({.productId = 0x3100}, 11, 0);
    t.frameWritesAfter = kFrameIMX174;
    t.resetPipeOnRecovery = true;
    t.bitDepthThroughSensor = true;
    t.trigger = TriggerKind::FpgaRegister48;
    add(t);
  }
  {
    // For this product the value written to depthRegister 0x3D is the depth mode itself, and modes
    // above 2 are capped by maxDepthMode.
    ModelTraits t = Fixed({.productId = kProductConverter}, 20, 136);
    t.resetPipeOnRecovery = true;
    t.depthRegister = 0x3D;
    t.depthRegisterIsMode = true;
    t.maxDepthMode = 2;
    add(t);
  }
  add({.productId = 0x3140, .startupWrites = kStartupVK8A});
  for (int pid : {0x3150, 0x3170}) {
    ModelTraits t{.productId = pid};
    t.resetPipeOnRecovery = true;
    t.trigger = TriggerKind::FpgaMasked;
    t.correction = CorrectionKind::FpgaValue;
    // Both ids share the row contents. Only 0x3150 also waits 100 ms after the stream path reset.
    if (pid == 0x3150) t.resetPathPauseMs = 100;
    add(t);
  }
  add({.productId = kProductTextHead, .startupCheck = StartupCheck::HandshakeUnlessReady});
  for (int pid : {0x31B0, 0x31B4, 0x32A0}) {
    ModelTraits t = Fixed({.productId = pid}, 11, 0);
    t.resetPipeOnRecovery = true;
    t.bitDepthThroughSensor = true;
    add(t);
  }
  {
    ModelTraits t{.productId = 0x31C0, .offsetRule = OffsetRule::RightMargin};
    t.resetPipeOnRecovery = true;
    t.bitDepthThroughSensor = true;
    add(t);
  }
  {
    ModelTraits t{.productId = 0x31C4, .offsetRule = OffsetRule::BySubsample11or12};
    t.resetPipeOnRecovery = true;
    t.bitDepthThroughSensor = true;
    add(t);
  }
  // 0x31E0 equals kProductRowLayout. Only that id gets the ready polling and the SensorModeRom
  // correction; 0x32D0 keeps the default check and no correction.
  for (int pid : {0x31E0, 0x32D0}) {
    ModelTraits t = Fixed({.productId = pid}, 20, 136);
    t.wideWindowRegisters = true;
    t.resetPipeOnRecovery = true;
    t.depthRegister = 0xA3;
    if (pid == 0x31E0) {
      t.startupCheck = StartupCheck::PollReadyWhenBusy;
      t.correction = CorrectionKind::SensorModeRom;
    }
    add(t);
  }
  add({.productId = 0x31F0, .offsetRule = OffsetRule::ReadoutAttribute});
  add({.productId = 0x3220, .correction = CorrectionKind::FpgaValue});
  for (int pid : {0x3260, 0x3270, 0x3280, 0x3290}) {
    ModelTraits t{.productId = pid, .offsetRule = OffsetRule::LargeFormat};
    t.bitDepthThroughSensor = true;
    t.trigger = TriggerKind::FirmwareDependent;
    // Only the first two large-format ids get the D1 correction bit and the register pair.
    // IsRegisterPairSupported additionally requires correction support, which for FpgaBitD1
    // depends on the firmware version.
    if (pid == 0x3260 || pid == 0x3270) {
      t.correction = CorrectionKind::FpgaBitD1;
      t.registerPair = true;
    }
    add(t);
  }
  {
    ModelTraits t = Fixed({.productId = 0x32B0}, 39, 79);
    t.frameStreamReset = true;
    add(t);
  }
  {
    ModelTraits t = Fixed({.productId = 0x32C0}, 10, 32);
    t.startupCheck = StartupCheck::PollReadyThenArm;
    add(t);
  }
  for (int pid : {0x32E0, 0x32F0}) {
    ModelTraits t{.productId = pid, .offsetRule = OffsetRule::BySubsample36or68};
    t.bitDepthThroughSensor = true;
    add(t);
  }
  {
    ModelTraits t{.productId = 0x3300, .offsetRule = OffsetRule::FullSizeAware};
    t.bitDepthThroughSensor = true;
    add(t);
  }
  // The sort is what makes the lower_bound search in TraitsFor valid. Any row added after it would
  // break the search.
  std::sort(rows.begin(), rows.end(),
            [](const ModelTraits& a, const ModelTraits& b) { return a.productId < b.productId; });
  return rows;
}

}  // namespace

// Both statics are initialised once, on first call; C++ makes that initialisation thread-safe.
// lower_bound returns the first row whose id is not below productId, and the equality test turns a
// near miss into the neutral row. For example, kProductAuxStream (0x3042) has no row: the search
// lands on 0x3050, the ids differ, and the neutral row is returned. The neutral id -1 is never
// searched as a product, and the returned reference stays valid for the program's lifetime.
const ModelTraits& TraitsFor(int productId) {
  static const std::vector<ModelTraits> table = BuildTable();
  static const ModelTraits neutral{.productId = -1};
  auto it = std::lower_bound(table.begin(), table.end(), productId,
                             [](const ModelTraits& t, int id) { return t.productId < id; });
  return (it != table.end() && it->productId == productId) ? *it : neutral;
}

}  // namespace orvane::core
