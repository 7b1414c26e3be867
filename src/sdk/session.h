// COrvane: the session object behind one SDK handle.
//
// A session owns the camera core, the eighteen images of the image pipeline,
// the acquisition workers, the preview window and the recorder, and keeps
// every setting the application has made so that it can send them to the
// camera again whenever acquisition starts or another camera is selected.
// Every exported function finds its session through the handle registry
// (sdk_chain.h) and calls the operation of the same name here; the session
// checks ranges, records failures in its error history and calls the core.
//
// Threads and locks
// -----------------
// * Operations run on the application's calling thread. The registry keeps a
//   session alive while a call on it is running, so an operation never sees
//   its session destroyed under it.
// * frameLock guards the image objects, the frame hand-over to the
//   application, the stored filter values the conversion reads, the
//   configuration list and saving images. maskLock guards the mask
//   references and defect maps; it is always taken inside frameLock when both
//   are needed.
// * Worker threads (delivery, recording) touch only the images, the frame
//   record, the flags marked atomic and the error history (which has its own
//   lock).
//
// Acquisition delivery hooks
// --------------------------
// The acquisition modes (Preview, CallBackPreview, StartPreview, StopPreview,
// Capture, SnapShot, Trigger, GetImage, Close and the recording part of
// Record) are implemented in session_delivery.cpp. Until the delivery
// component is wired in there, each of them fails cleanly with error 1 and
// result 0 (Close and StopPreview succeed, having nothing to stop).
// The delivery component may read and write the fields of this class; it is
// a friend (class CAcquisition).
#pragma once

#include <orvane/orvane.h>
#include <orvane/platform.h>

#include <array>
#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "imaging/dib_image.h"
#include "imaging/frame_pipeline.h"
#include "imaging/worker_pool.h"
#include "platform/sync.h"
#include "sdk/error_history.h"
#include "storage/avi_recorder.h"
#include "storage/config_file.h"
#include "storage/image_view.h"
#include "ui/preview_window.h"

namespace orvane::platform {
class DeviceNotification;
}
namespace orvane::core {
class COrvaneUSB3T2SimpleSdk;
}
namespace orvane::ui {
enum class DialogKind;
}

namespace orvane::sdk {

class CAcquisition;

// The target model of this build (ORVANE_MODEL_PRODUCT_ID in CMake picks
// another member of the family).
#ifndef ORVANE_MODEL_PRODUCT_ID
#define ORVANE_MODEL_PRODUCT_ID 0x3170  // 12656
#define ORVANE_MODEL_NAME "VK7A"
#define ORVANE_MODEL_WIDTH 320
#define ORVANE_MODEL_HEIGHT 256
#endif
inline constexpr int kProductId = ORVANE_MODEL_PRODUCT_ID;
inline constexpr int kSensorWidth = ORVANE_MODEL_WIDTH;
inline constexpr int kSensorHeight = ORVANE_MODEL_HEIGHT;
inline constexpr const char* kDeviceBaseName = "Orvane" ORVANE_MODEL_NAME "-USB3-T2";
// Device-interface class of the camera driver.
inline constexpr const char* kInterfaceGuid = "{6D3A1F20-4C8B-4E71-9A52-0B7C3E914D68}";
inline constexpr uint32_t kFrameMessage = 0x8002;  // WM_APP + 2
// Significant bits of the 16-bit samples the family's cameras deliver: the
// preview and the 8-bit file formats show the top eight of them.
inline constexpr int kRawSignificantBits = 10;

// Acquisition modes.
enum AcquisitionMode : int32_t { kModeIdle = 0, kModePreview = 1, kModeCapture = 2, kModeTrigger = 3 };

// Geometry of the capture window (a size preset holds the same seven values).
struct Geometry {
  int32_t TH = kSensorWidth;   // total width of the sensor area
  int32_t TV = kSensorHeight;  // total height
  int32_t EH = kSensorWidth;   // capture width
  int32_t EV = kSensorHeight;  // capture height
  int32_t EHS = 0;             // horizontal start
  int32_t EVS = 0;             // vertical start
  int32_t Buf = 4;             // buffer count stored with a preset; not used otherwise
};

// The window check of every acquisition start and of the capture-window
// setters: the window lies on the sensor and the subsampling code is not one
// of the refused ones.
bool WindowCheck(const Geometry& g, int32_t subSample);

// Image-filter and grey-correction values (filter identifiers in brackets).
// Written by the application thread under frameLock, read by the conversion.
struct FilterValues {
  int32_t brightness = 0;       // [1] -255..255
  int32_t contrast = 0;         // [2] -127..127
  int32_t hue = 0;              // [3] -360..360
  int32_t saturation = 0;       // [4] -255..255
  int32_t sharpness = 0;        // [5] 0..30
  int32_t bayerGainRed = 0;     // [7] 0..400 (100 = 1.0)
  int32_t bayerGainGreen = 0;   // [8]
  int32_t bayerGainBlue = 0;    // [9]
  int32_t bayerGainAuto = 0;    // [10] 0/1: automatic white balance on
  int32_t bayerAutoActive = 0;  // working state of the automatic white balance
  int32_t gamma = 0;            // [11] 0..200 (100 = linear)
  int32_t bayerMode = 0;        // [12] 0..3
  int32_t grayMode = 0;         // [19] 0..2
  int32_t grayGainR = 0;        // [20] 0..255 (128 = 1.0)
  int32_t grayGainG1 = 0;       // [21]
  int32_t grayGainG2 = 0;       // [22]
  int32_t grayGainB = 0;        // [23]
  int32_t grayOffsetR = 0;      // [24] -255..255
  int32_t grayOffsetG1 = 0;     // [25]
  int32_t grayOffsetG2 = 0;     // [26]
  int32_t grayOffsetB = 0;      // [27]
  int32_t grayAutoOneShot = 0;  // [28] 0..1: compute grey gains from the next frame
  int32_t maskFilter = 0;       // [103] flat-field correction on
  int32_t dotFilter = 0;        // [102] dot filter on
};

// The last values sent to the camera; sent again on device selection and at
// every acquisition start. The application's thread writes them while the
// delivery worker reads them for the conversion (and writes the gain and
// exposure the automatic iris chose), so every field is atomic.
struct CameraCache {
  std::atomic<int32_t> globalGain{0};
  std::atomic<int32_t> colorGainGreen1{0};
  std::atomic<int32_t> colorGainRed{0};
  std::atomic<int32_t> colorGainBlue{0};
  std::atomic<int32_t> colorGainGreen2{0};
  std::atomic<int32_t> exposure{0};           // units of 100 microseconds
  std::atomic<int32_t> mirrorV{0};
  std::atomic<int32_t> mirrorH{0};
  std::atomic<int32_t> autoIrisMode{0};       // 0 off, 1 automatic exposure, 2 automatic gain
  std::atomic<int32_t> blackLevel{0};
  std::atomic<int32_t> peltierOn{0};
  std::atomic<int32_t> shortExposure{0};
  std::atomic<int32_t> gainMode{0};           // 0 high, 1 low
  std::atomic<double> realExposure{0.0};      // seconds, last read from or sent to the camera
  std::atomic<int32_t> realExposureUnits{1};  // microseconds of SetRealExposureTime / 100
  std::atomic<int32_t> realExposureCache{0};  // last result of GetRealExposureTime (microseconds)
};

// A worker thread of the acquisition modes (preview or trigger).
struct WorkerRecord {
  std::atomic<int32_t> runFlag{0};  // 0 stop, 1 run, 2 paused (camera dialog)
  std::thread thread;
  platform::Event done{platform::EventMode::ManualReset, false};
};

// The recording thread and its hand-over flag.
struct RecordingRecord {
  std::atomic<int32_t> recording{0};  // the recording thread runs while set
  std::thread thread;
  platform::Event done{platform::EventMode::ManualReset, false};
  uint32_t startTime = 0;
  uint32_t endTime = 0;
  std::atomic<int32_t> newFrame{0};  // raised per delivered frame, polled by the recorder
};

struct PreviewRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = kSensorWidth;
  int32_t bottom = kSensorHeight;
};

class COrvane {
 public:
  COrvane();
  virtual ~COrvane();
  COrvane(const COrvane&) = delete;
  COrvane& operator=(const COrvane&) = delete;

  // Second initialisation, run once right after construction by
  // Orvane_Initialize. 1 ready, 0 failed (the reason, if any, is recorded).
  int Initialize(OrvaneHwnd notifyWindow);

  // ---- Errors ------------------------------------------------------------
  int GetLastError() { return errors.Pop(); }
  ErrorHistory& Errors() { return errors; }

  // ---- Devices and camera information -------------------------------------
  int EnumDevice(char* names);
  int EnumDeviceW(wchar_t* names);
  int GetDeviceName(int index, char* name, int length);
  int GetDeviceNameW(int index, wchar_t* name, int length);
  int SetDeviceNumber(int number);
  int GetCameraInfo(OrvaneCameraInfo* info);

  // ---- Format, size and timing ------------------------------------------
  int SetCaptureWindow(int width, int height);
  int SetCaptureWindowEx(int th, int ehs, int eh, int tv, int evs, int ev);
  int GetCaptureWindowEx(int* th, int* ehs, int* eh, int* tv, int* evs, int* ev);
  int Width() const { return geometry.EH; }
  int Height() const { return geometry.EV; }
  int SetColorMode(int bits);
  int GetColorMode() const;
  int SetSubSample(int code);
  int GetSubSample() const { return subSample; }
  int SetWaitTime(int milliseconds);
  int GetWaitTime() const { return waitTime.load(); }
  int SetSamplingRate(int rate);
  // Notice-only answer of the unsupported clock and rate calls.
  int NotSupportedNotice();

  // ---- Filter values ---------------------------------------------------
  int SetFilterValue(int id, int value);
  int GetFilterValue(int id, int* ok);

  // ---- Exposure, channels, mirroring, automatic iris ------------------------
  int SetExposureTimeEx(double seconds);
  double GetExposureTimeEx(int* ok);
  int SetRealExposureTime(int microseconds);
  int GetRealExposureTime(int* ok);
  int SetChannelValue(int firstId, int channel, int value);
  int GetChannelValue(int firstId, int channel, int* ok);
  int SetMirrorH(int on);
  int GetMirrorH();
  int SetMirrorV(int on);
  int GetMirrorV();
  int SetAutoIris(int mode);
  int GetAutoIris(int* ok);

  // ---- Registers, FPGA, ROM, I/O port ----------------------------------------
  int ReadRegister(uint32_t address, int* ok);
  int WriteRegister(uint32_t address, uint32_t value);
  int FpgaReadRegister(int address, int* ok);
  int FpgaWriteRegister(int address, int value);
  int SetInternalCorrection(int on);
  int GetInternalCorrection(int* ok);
  int GetIOPort(unsigned char* value);
  int SetIOPort(int value);
  int ReadSromID(int address, int* ok);
  int WriteSromID(int address, int value);

  // ---- Temperature and unsupported features ---------------------------------
  double GetTemperatureEx(int* ok);
  int GetTemperature(int* ok);
  int RecordUnsupported();  // records 11, returns 0

  // ---- Files, masks, configuration (storage) ---------------------------------
  int SaveImage(const char* fileName, int format);
  int SaveImageW(const wchar_t* fileName, int format);
  // SaveImage without its errno report.
  int SaveImageFile(const char* fileName, int format);
  int Record(const char* fileName, int durationMs, int showWindow);
  int RecordW(const wchar_t* fileName, int durationMs, int showWindow);
  int LoadMaskFile(const char* fileName);
  int LoadMaskFileW(const wchar_t* fileName);
  int SaveMaskFile(const char* fileName);
  int SaveMaskFileW(const wchar_t* fileName);
  int UpdateMaskData(int which);
  int LoadConfigFileA(const char* fileName);
  int LoadConfigFileW(const wchar_t* fileName);

  // ---- Preview window (session_preview.cpp) --------------------------------
  int SetPreviewWindow(OrvaneHwnd parent, int left, int top, int right, int bottom);
  // The preview steps of the acquisition starts, workers and Close:
  // OpenPreviewWindow (application's thread, before a start) makes, shows
  // again or replaces the window the configuration asks for; 1 also when none
  // is asked for, 0 with error 4 recorded when it cannot be had.
  // DrawPreview runs with frameLock held; RepaintPreview (the window's own
  // thread, when it was exposed) takes it and draws the last frame again.
  // FinishPreviewDrawing (a stop, after the worker ended) waits, bounded,
  // until the display server shows the last frame drawn. ClosePreviewWindow
  // destroys the window (Close).
  int OpenPreviewWindow();
  void DrawPreview();
  void RepaintPreview();
  void FinishPreviewDrawing();
  void ClosePreviewWindow();

  // ---- Settings dialogs (session_dialogs.cpp) ----------------------------
  // Runs the dialog of `kind` modally on the calling thread; 1 once it is
  // closed. 0 with error 1 without a camera core, with error 4 when it
  // cannot be shown (no display, a build without dialogs, or a dialog of
  // the same kind open already in this process).
  int OpenDialog(ui::DialogKind kind, OrvaneHwnd parent);

  // ---- Acquisition delivery (session_delivery.cpp) ----------------------
  int Preview();
  int CallBackPreview(OrvaneHwnd window, void* buffer, int size, int topDown);
  int StartPreview();
  int StopPreview();
  int Capture();
  int SnapShot(void* buffer, int size, int topDown);
  int Trigger(OrvaneHwnd window, void* buffer, int size, int topDown);
  int GetImage(void* buffer, int size, int topDown);
  int Close();
  // Starts preview and the recording thread once the file is open.
  int StartRecording(const char* fileName, int durationMs, int showWindow);

  // ---- Registry settings of the slot (session_settings.cpp) --------------
  void PrepareSizePreset();
  void LoadCameraValues();
  void LoadGroups();  // analogue, image filter, grey
  void SaveGroups();

  // ---- Helpers for the pipeline and the delivery component ----------------
  bool HasCamera() const { return core != nullptr; }
  // The first check of every call that needs a camera: false, with
  // kErrNoCamera pushed, when none is open.
  bool RequireCamera() {
    if (HasCamera()) return true;
    errors.PushError(kErrNoCamera);
    return false;
  }
  // The same for the calls whose failure is only posted, not recorded.
  bool RequireCameraNoticeOnly() {
    if (HasCamera()) return true;
    errors.NotifyOnly(kErrNoCamera);
    return false;
  }
  core::COrvaneUSB3T2SimpleSdk* Core() const { return core.get(); }
  // The images as the conversion takes them.
  imaging::FrameImages Images() const;
  // The raw and output image of the current colour mode (null when missing).
  imaging::CDibImage* RawImage() const;
  imaging::CDibImage* OutputImage() const;
  // The device slot whose settings are loaded and saved.
  int SettingsSlot() const;

  // Read-only views for tests and dialogs.
  const Geometry& GetGeometry() const { return geometry; }
  const FilterValues& Filters() const { return filters; }
  const CameraCache& Cache() const { return cache; }
  int32_t ColorModeIndex() const { return colorMode; }
  int32_t DeviceNumber() const { return deviceNumber; }
  int32_t Clock() const { return clock; }

 private:
  friend class CAcquisition;
  friend class SessionDialogs;

  // Sends one cached setting group to the camera (device selection).
  void ReapplyCameraCache();
  int SetStoredFilter(int id, int value);
  int SetCameraFilter(int id, int value);
  int GetCameraFilter(int id, int* ok);
  int CameraFeatureMissing(int* ok);  // records 11, clears ok
  // Short-exposure mode of the camera (a core with an open camera needed):
  // its state (0/1, -1 when the camera has none) and its switch.
  int ShortExposureState();
  bool HasShortExposureMode();
  int SwitchShortExposure(int on);

 public:
  // Fields, in their groups. Named as the rest of the system names them;
  // the delivery component and the dialogs use these names.

  // core
  std::unique_ptr<core::COrvaneUSB3T2SimpleSdk> core;

  // images (roles: raw and output images of the colour modes, work copy,
  // preview copy, flat-field references and defect maps)
  std::unique_ptr<imaging::CDibImage> raw8Image, raw16Image, rgb24Image, rgb32Image, rgb48Image,
      rgb64Image, workImage, previewImage, maskBlack8, maskWhite8, maskBlack16, maskWhite16,
      defectBlack8, defectWhite8, defectBlack16, defectWhite16, defectWork8, defectWork16;
  // A frame of 16-bit samples on its way into an 8-bit raw image (a camera
  // that sends 16-bit samples only); under frameLock.
  std::vector<uint8_t> wideFrame;
  // The frame of a camera that sends three samples per pixel (the converter
  // box: blue, green, red), 24 or 48 bits; empty for the others. The raw
  // image takes its luminance, colour modes its samples. Under frameLock.
  std::unique_ptr<imaging::CDibImage> threeSampleFrame = std::make_unique<imaging::CDibImage>();
  // Threads that share the conversion of large frames (started on first use,
  // joined when the session goes).
  std::unique_ptr<imaging::WorkerPool> conversionWorkers = std::make_unique<imaging::WorkerPool>();

  // preview
  OrvaneHwnd previewWindow = nullptr;
  void* previewDC = nullptr;
  std::string windowClassName;  // empty when no class is registered
  OrvaneHwnd previewParent = nullptr;  // previewParent and previewRect: under frameLock
  PreviewRect previewRect;
  // The window itself; replaced only under frameLock, so a drawing worker
  // never sees it go away.
  std::unique_ptr<ui::PreviewWindow> previewView;

  // geometry: written by the application's thread under frameLock (the
  // conversion reads the window origin and size with frameLock held)
  Geometry geometry;

  // filters
  FilterValues filters;

  // camera cache
  CameraCache cache;

  // locks
  platform::CriticalSection frameLock;
  platform::CriticalSection maskLock;
  std::atomic<int32_t> maskBusy{0};  // set while UpdateMaskData runs

  // settings
  int32_t settingsLoaded = 0;
  std::vector<storage::ConfigRecord> configEntries;  // guarded by frameLock
  int32_t deviceNumber = 0;

  // recording
  RecordingRecord recordingThread;

  // threads
  WorkerRecord worker;

  // delivery
  OrvaneHwnd notifyWindow = nullptr;
  OrvaneHwnd callbackWindow = nullptr;
  void* userBuffer = nullptr;
  int32_t userBufferSize = 0;
  int32_t userTopDown = 0;
  OrvaneFrameInfo frameInfo{};

  // acquisition
  std::atomic<int32_t> mode{kModeIdle};
  // 0..5 for 8, 16, 24, 32, 48, 64 bits per pixel, as the application set
  // it; it takes effect at the next start of acquisition
  std::atomic<int32_t> colorMode{0};
  // The colour mode of the running (or last) acquisition: taken from
  // colorMode when acquisition is prepared; the images, the conversion and
  // the copies to the application follow it
  std::atomic<int32_t> activeColorMode{0};
  // Serialises the acquisition mode changes (start, stop, snapshot, close,
  // recording start, device selection) of calls from several application
  // threads; never taken by the workers
  platform::CriticalSection modeLock;
  int32_t subSample = 0;  // only 0 is accepted in this build
  std::atomic<int32_t> waitTime{10};  // ms the preview worker pauses before each frame wait
  int32_t clock = 0;      // the stored "Clock" value; not used otherwise
  std::atomic<int32_t> imageReady{0};
  int32_t fps10 = 0;
  int32_t frameCount = 0;
  uint32_t fpsTimeBase = 0;
  uint32_t snapshotTimeout = 3000;
  std::atomic<int32_t> triggerSkip{0};  // the trigger worker drops the next frame while set

  // errors
  ErrorHistory errors;

  // device-interface notices for the notice window (registered at initialisation)
  std::unique_ptr<platform::DeviceNotification> deviceNotification;

  // Set once the three settings groups have been loaded from the registry;
  // teardown saves them only then, so a session whose initialisation failed
  // never overwrites stored settings with blank values.
  bool groupsLoaded = false;
  // Set when the analogue group holds values that came from the registry or,
  // where the registry had none, from an open camera's defaults. A session
  // without a camera has only zeros there (the defaults come from the
  // camera), and saving those would leave every later session with a gain
  // and exposure of 0, so the group is then not saved.
  bool analogValid = false;

  // The recorder reads the output image through this source (under
  // frameLock); declared before the recorder so that it outlives it.
  class OutputImageSource final : public storage::RecordSource {
   public:
    explicit OutputImageSource(COrvane& session) : session_(session) {}
    bool WithOutputImage(const std::function<void(const storage::ImageView&)>& use) override;

   private:
    COrvane& session_;
  };
  OutputImageSource recordSource{*this};
  // The AVI recorder (Orvane_Record); the delivery worker calls
  // recorder->NotifyNewFrame() after each converted frame.
  std::unique_ptr<storage::AviRecorder> recorder;
};

// A storage view of an image (empty view for null or empty images).
storage::ImageView ViewOf(const imaging::CDibImage* image);

}  // namespace orvane::sdk
