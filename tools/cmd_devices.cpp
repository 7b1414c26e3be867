// list and info: what is attached and what the selected camera offers.
#include <cstdio>
#include <string>

#include "commands.h"
#include "platform/local_device.h"

namespace orvane::cli {

// Opens the session without requiring a camera, so listing still works when none is selected or
// attached. Output comes in a fixed order: access problems first, then the SDK's numbered cameras,
// then busy cameras with no number.
int CmdList(const GlobalOptions& globals, const Args&) {
  int rc = kExitOk;
  const auto session = Session::Open(globals, false, &rc);
  if (!session) return rc;
  // Cameras on the bus this user may not open are not in the SDK's list;
  // say why, and what fixes it.
  for (const auto& problem : platform::LocalDeviceProblems()) std::printf("%s\n", problem.c_str());
  const auto busy = BusyCameras();
  // "no camera attached" is printed only when the SDK counts none and none is busy; busy cameras
  // alone still get listed below.
  if (session->deviceCount() == 0 && busy.empty()) {
    std::printf("no camera attached\n");
    return kExitOk;
  }
  const auto& names = session->deviceNames();
  // The index printed is the device number that --device selects.
  for (size_t i = 0; i < names.size(); ++i) std::printf("%zu  %s\n", i, names[i].c_str());
  // Cameras the SDK cannot open because another program holds them.
  for (const auto& port : busy)
    std::printf("-  camera at port %s  (in use by another program)\n", port.c_str());
  // The SDK can count more cameras than it returns names for; this line explains why the numbered
  // list is shorter.
  if (session->deviceCount() > static_cast<int>(names.size()))
    std::printf("(%d cameras attached; the SDK names the first %zu)\n", session->deviceCount(),
                names.size());
  return kExitOk;
}

namespace {

std::string OnOff(int v) { return v ? "on" : "off"; }

// Both axes are tested first, so the single-axis texts are reached only when exactly one flag is
// set.
const char* MirrorText(int h, int v) {
  if (h && v) return "horizontal and vertical";
  if (h) return "horizontal";
  if (v) return "vertical";
  return "none";
}

}  // namespace

// Unlike list, this needs a selected camera, so Open picks the --device camera or device 0.
int CmdInfo(const GlobalOptions& globals, const Args&) {
  int rc = kExitOk;
  const auto session = Session::Open(globals, true, &rc);
  if (!session) return rc;
  const OrvaneHandle h = session->handle();

  // The buffer starts zeroed and its full size is passed as the capacity.
  char name[ORVANE_ENUM_ENTRY_CHARS] = {};
  if (!Orvane_GetDeviceName(h, session->deviceNumber(), name, sizeof name))
    return session->Report("Orvane_GetDeviceName");
  OrvaneCameraInfo info{};
  info.size = sizeof info;
  if (!Orvane_GetCameraInfo(h, &info)) return session->Report("Orvane_GetCameraInfo");

  // These start at zero and the call's result is not checked, so any value it does not fill prints
  // as 0.
  int th = 0, ehs = 0, eh = 0, tv = 0, evs = 0, ev = 0;
  Orvane_GetCaptureWindowEx(h, &th, &ehs, &eh, &tv, &evs, &ev);
  // The same flag serves all three getters; each call sets it afresh before it is tested.
  int ok = 0;
  const int exposure = Orvane_GetExposureTime(h, &ok);
  if (!ok) return session->Report("Orvane_GetExposureTime");
  const int gain = Orvane_GetGlobalGain(h, &ok);
  if (!ok) return session->Report("Orvane_GetGlobalGain");
  // A failure here only hides the correction line instead of ending the command.
  const int correction = Orvane_GetInternalCorrection(h, &ok);
  const bool haveCorrection = ok != 0;
  session->Forget();  // a camera without internal correction is not an error here

  std::printf("camera:              %d  %s%s\n", session->deviceNumber(), name,
              session->virtualCamera() ? " (virtual)" : "");
  std::printf("sdk version:         0x%08X\n", Orvane_GetDllVersion());
  std::printf("sensor:              %d x %d\n", info.width, info.height);
  std::printf("capture window:      %d x %d at (%d, %d)\n", eh, ev, ehs, evs);
  std::printf("depth:               %d bits\n", Orvane_GetColorMode(h));
  // Exposure values are in tenths of a millisecond: 125 prints as 12.5 ms.
  std::printf("exposure:            %.1f ms (range %.1f .. %.1f ms)\n", exposure / 10.0,
              info.exposureMin / 10.0, info.exposureMax / 10.0);
  std::printf("gain:                %d (range %d .. %d)\n", gain, info.gainMin, info.gainMax);
  std::printf("colour gain range:   %d .. %d\n", info.colorGainMin, info.colorGainMax);
  std::printf("mirror:              %s\n", MirrorText(Orvane_GetMirrorH(h), Orvane_GetMirrorV(h)));
  if (haveCorrection) std::printf("internal correction: %s\n", OnOff(correction).c_str());
  // Drops any codes left by the unchecked getters above, so nothing stale reaches a later report.
  session->Forget();
  return kExitOk;
}

}  // namespace orvane::cli
