/*
 * Orvane T2 camera SDK: the public C interface of liborvane.so.
 *
 * An application calls Orvane_Initialize with a window that is to receive
 * notices (see <orvane/platform.h> for making one) and gets a handle; every
 * other function takes that handle first. Functions return 1 for success and
 * 0 for failure unless they return a value; the reason of a failure is kept
 * in the handle's error history (Orvane_GetLastError, newest first) and
 * posted as message ORVANE_WM_ERROR (lParam: the code) to the notice window.
 * An unknown handle yields the function's neutral value (0, -1 for
 * Orvane_GetColorMode, Orvane_GetSubSample and Orvane_GetWaitTime, 0.0 for
 * the floating-point getters) and records nothing.
 *
 * Value getters take an optional pointer to a success flag (may be NULL).
 * Wide-character forms take wchar_t strings and convert them with the
 * locale's multibyte encoding.
 *
 * Threads: every function may be called from any thread. Orvane_Release waits
 * for calls on the same handle that are still running before it destroys the
 * session; calls made after it has started fail as for an unknown handle.
 *
 * The header compiles as C and as C++.
 */
#ifndef ORVANE_ORVANE_H
#define ORVANE_ORVANE_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#include <orvane/platform.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ORVANE_API __attribute__((visibility("default")))

/* Session handle; 0 is never a valid handle. */
typedef uint32_t OrvaneHandle;

/* Result of Orvane_GetDllVersion. */
#define ORVANE_DLL_VERSION 0x02050520u

/* Error codes (Orvane_GetLastError and the lParam of ORVANE_WM_ERROR). */
#define ORVANE_ERROR_NONE 0            /* success record */
#define ORVANE_ERROR_NO_CAMERA 1       /* camera not available, or wrong acquisition mode */
#define ORVANE_ERROR_NO_DEVICE 2       /* device not present or not openable */
#define ORVANE_ERROR_THREAD 3          /* worker thread or its event could not be made */
#define ORVANE_ERROR_WINDOW 4          /* window or size preset not available */
#define ORVANE_ERROR_MEMORY 5          /* memory or buffer */
#define ORVANE_ERROR_CAMERA_REFUSED 6  /* the camera refused a command */
#define ORVANE_ERROR_CAPTURE_WINDOW 7  /* capture window invalid */
#define ORVANE_ERROR_NO_FRAME 8        /* frame not obtained */
#define ORVANE_ERROR_PARAMETER 9       /* invalid parameter */
#define ORVANE_ERROR_UNSUPPORTED 11    /* not supported by this camera or build */
#define ORVANE_ERROR_CONVERSION 12     /* text conversion, file or size mismatch */
#define ORVANE_ERROR_STREAM_LOST 13    /* frame stream lost */
#define ORVANE_ERROR_MASK_FILE 14      /* mask file */

/* Number and size of the entries Orvane_EnumDevice(W) fills. */
#define ORVANE_ENUM_ENTRIES 10
#define ORVANE_ENUM_ENTRY_CHARS 256

/* Filter-value identifiers of Orvane_SetFilterValue / Orvane_GetFilterValue. */
#define ORVANE_FILTER_BRIGHTNESS 1
#define ORVANE_FILTER_CONTRAST 2
#define ORVANE_FILTER_HUE 3
#define ORVANE_FILTER_SATURATION 4
#define ORVANE_FILTER_SHARPNESS 5
#define ORVANE_FILTER_BAYER_GAIN_RGB 6
#define ORVANE_FILTER_BAYER_GAIN_RED 7
#define ORVANE_FILTER_BAYER_GAIN_GREEN 8
#define ORVANE_FILTER_BAYER_GAIN_BLUE 9
#define ORVANE_FILTER_BAYER_GAIN_AUTO 10
#define ORVANE_FILTER_GAMMA 11
#define ORVANE_FILTER_BAYER_MODE 12
#define ORVANE_FILTER_GLOBAL_GAIN 13
#define ORVANE_FILTER_COLOR_GAIN_RED 14
#define ORVANE_FILTER_COLOR_GAIN_GREEN1 15
#define ORVANE_FILTER_COLOR_GAIN_GREEN2 16
#define ORVANE_FILTER_COLOR_GAIN_BLUE 17
#define ORVANE_FILTER_EXPOSURE_TIME 18
#define ORVANE_FILTER_GRAY_MODE 19
#define ORVANE_FILTER_GRAY_GAIN_R 20
#define ORVANE_FILTER_GRAY_GAIN_G1 21
#define ORVANE_FILTER_GRAY_GAIN_G2 22
#define ORVANE_FILTER_GRAY_GAIN_B 23
#define ORVANE_FILTER_GRAY_OFFSET_R 24
#define ORVANE_FILTER_GRAY_OFFSET_G1 25
#define ORVANE_FILTER_GRAY_OFFSET_G2 26
#define ORVANE_FILTER_GRAY_OFFSET_B 27
#define ORVANE_FILTER_GRAY_AUTO_ONE_SHOT 28
#define ORVANE_FILTER_PELTIER 100
#define ORVANE_FILTER_TEMPERATURE 101
#define ORVANE_FILTER_DOT 102
#define ORVANE_FILTER_MASK 103
#define ORVANE_FILTER_GAIN_MODE 104
#define ORVANE_FILTER_SHORT_EXPOSURE 105
#define ORVANE_FILTER_BLACK_LEVEL 106

/* Image file formats of Orvane_SaveImage(W). */
#define ORVANE_FORMAT_BMP 0
#define ORVANE_FORMAT_RAW 1
#define ORVANE_FORMAT_JPEG_HIGH 2
#define ORVANE_FORMAT_JPEG_MEDIUM 3
#define ORVANE_FORMAT_JPEG_LOW 4
#define ORVANE_FORMAT_PNG 5
#define ORVANE_FORMAT_TIFF 6

/* Camera information filled by Orvane_GetCameraInfo. The caller sets size:
 * at least 36 for the basic fields, at least 56 for the extended ones. */
typedef struct OrvaneCameraInfo {
  int32_t size;
  int32_t width;
  int32_t height;
  int32_t gainMin;
  int32_t gainMax;
  int32_t colorGainMin;
  int32_t colorGainMax;
  int32_t exposureMin; /* units of 100 microseconds */
  int32_t exposureMax;
  int32_t reserved;    /* never written */
  double realExposureMin; /* seconds; extended form only */
  double realExposureMax;
} OrvaneCameraInfo;

/* Record whose address is the wParam of every frame notice ORVANE_WM_FRAME. */
typedef struct OrvaneFrameInfo {
  int32_t reserved;      /* always 0 */
  int32_t width;         /* raw frame width in pixels */
  int32_t height;        /* raw frame height in lines */
  int32_t bitsPerPixel;  /* of the output: 8, 16, 24, 32, 48 or 64 */
  int32_t fps10;         /* frame rate x 10; 0 in trigger mode */
  int32_t padding;
  void* buffer;          /* the application's buffer, NULL when none */
} OrvaneFrameInfo;

/* ---- Lifecycle ---------------------------------------------------------- */
ORVANE_API OrvaneHandle Orvane_Initialize(OrvaneHwnd notifyWindow);
ORVANE_API int Orvane_Release(OrvaneHandle handle);
ORVANE_API int Orvane_GetLastError(OrvaneHandle handle);
ORVANE_API uint32_t Orvane_GetDllVersion(void);
ORVANE_API int Orvane_GetStatus(OrvaneHandle handle, void* status);

/* ---- Devices and camera information --------------------------------------
 * names: ORVANE_ENUM_ENTRIES entries of ORVANE_ENUM_ENTRY_CHARS characters. */
ORVANE_API int Orvane_EnumDevice(OrvaneHandle handle, char* names);
ORVANE_API int Orvane_EnumDeviceW(OrvaneHandle handle, wchar_t* names);
ORVANE_API int Orvane_GetDeviceName(OrvaneHandle handle, int index, char* name, int length);
ORVANE_API int Orvane_GetDeviceNameW(OrvaneHandle handle, int index, wchar_t* name, int length);
ORVANE_API int Orvane_SetDeviceNumber(OrvaneHandle handle, int number);
ORVANE_API int Orvane_GetCameraInfo(OrvaneHandle handle, OrvaneCameraInfo* info);

/* ---- Format, size and timing -------------------------------------------- */
ORVANE_API int Orvane_SetCaptureWindow(OrvaneHandle handle, int width, int height);
ORVANE_API int Orvane_SetCaptureWindowEx(OrvaneHandle handle, int th, int ehs, int eh, int tv,
                                         int evs, int ev);
ORVANE_API int Orvane_GetCaptureWindowEx(OrvaneHandle handle, int* th, int* ehs, int* eh, int* tv,
                                         int* evs, int* ev);
ORVANE_API int Orvane_Width(OrvaneHandle handle);
ORVANE_API int Orvane_Height(OrvaneHandle handle);
ORVANE_API int Orvane_SetColorMode(OrvaneHandle handle, int bits);
ORVANE_API int Orvane_GetColorMode(OrvaneHandle handle);
ORVANE_API int Orvane_SetSubSample(OrvaneHandle handle, int code);
ORVANE_API int Orvane_GetSubSample(OrvaneHandle handle);
ORVANE_API int Orvane_SetWaitTime(OrvaneHandle handle, int milliseconds);
ORVANE_API int Orvane_GetWaitTime(OrvaneHandle handle);
ORVANE_API int Orvane_SetSamplingRate(OrvaneHandle handle, int rate);
ORVANE_API int Orvane_GetSamplingRate(OrvaneHandle handle, int* rate);
ORVANE_API int Orvane_GetVideoFormat(OrvaneHandle handle, int* format);
/* Not supported by this camera family: notice 11, result 0. */
ORVANE_API int Orvane_Fps(OrvaneHandle handle, int* fps10);
ORVANE_API int Orvane_GetHalfClock(OrvaneHandle handle, int* ok);
ORVANE_API int Orvane_SetHalfClock(OrvaneHandle handle, int on);
ORVANE_API int Orvane_SetCrossbar(OrvaneHandle handle, int input, int output);

/* ---- Acquisition and display -------------------------------------------- */
ORVANE_API int Orvane_SetPreviewWindow(OrvaneHandle handle, OrvaneHwnd parent, int left, int top,
                                       int right, int bottom);
ORVANE_API int Orvane_Preview(OrvaneHandle handle);
ORVANE_API int Orvane_CallBackPreview(OrvaneHandle handle, OrvaneHwnd callbackWindow, void* buffer,
                                      int size, int topDown);
ORVANE_API int Orvane_StartPreview(OrvaneHandle handle);
ORVANE_API int Orvane_StopPreview(OrvaneHandle handle);
ORVANE_API int Orvane_Capture(OrvaneHandle handle);
ORVANE_API int Orvane_SnapShot(OrvaneHandle handle, void* buffer, int size, int topDown);
ORVANE_API int Orvane_Trigger(OrvaneHandle handle, OrvaneHwnd callbackWindow, void* buffer,
                              int size, int topDown);
ORVANE_API int Orvane_GetImage(OrvaneHandle handle, void* buffer, int size, int topDown);
ORVANE_API int Orvane_Close(OrvaneHandle handle);

/* ---- Filter values (identifiers ORVANE_FILTER_*) ------------------------ */
ORVANE_API int Orvane_SetFilterValue(OrvaneHandle handle, int id, int value);
ORVANE_API int Orvane_GetFilterValue(OrvaneHandle handle, int id, int* ok);

ORVANE_API int Orvane_SetBrightness(OrvaneHandle handle, int value);
ORVANE_API int Orvane_GetBrightness(OrvaneHandle handle, int* ok);
ORVANE_API int Orvane_SetContrast(OrvaneHandle handle, int value);
ORVANE_API int Orvane_GetContrast(OrvaneHandle handle, int* ok);
ORVANE_API int Orvane_SetHue(OrvaneHandle handle, int value);
ORVANE_API int Orvane_GetHue(OrvaneHandle handle, int* ok);
ORVANE_API int Orvane_SetSaturation(OrvaneHandle handle, int value);
ORVANE_API int Orvane_GetSaturation(OrvaneHandle handle, int* ok);
ORVANE_API int Orvane_SetSharpness(OrvaneHandle handle, int value);
ORVANE_API int Orvane_GetSharpness(OrvaneHandle handle, int* ok);
ORVANE_API int Orvane_SetBayerGainRGB(OrvaneHandle handle, int value);
ORVANE_API int Orvane_GetBayerGainRGB(OrvaneHandle handle, int* ok);
ORVANE_API int Orvane_SetBayerGainRed(OrvaneHandle handle, int value);
ORVANE_API int Orvane_GetBayerGainRed(OrvaneHandle handle, int* ok);
ORVANE_API int Orvane_SetBayerGainGreen(OrvaneHandle handle, int value);
ORVANE_API int Orvane_GetBayerGainGreen(OrvaneHandle handle, int* ok);
ORVANE_API int Orvane_SetBayerGainBlue(OrvaneHandle handle, int value);
ORVANE_API int Orvane_GetBayerGainBlue(OrvaneHandle handle, int* ok);
ORVANE_API int Orvane_SetBayerGainAuto(OrvaneHandle handle, int value);
ORVANE_API int Orvane_GetBayerGainAuto(OrvaneHandle handle, int* ok);
ORVANE_API int Orvane_SetGamma(OrvaneHandle handle, int value);
ORVANE_API int Orvane_GetGamma(OrvaneHandle handle, int* ok);
ORVANE_API int Orvane_SetBayerMode(OrvaneHandle handle, int value);
ORVANE_API int Orvane_GetBayerMode(OrvaneHandle handle, int* ok);
ORVANE_API int Orvane_SetGlobalGain(OrvaneHandle handle, int value);
ORVANE_API int Orvane_GetGlobalGain(OrvaneHandle handle, int* ok);
ORVANE_API int Orvane_SetColorGainRed(OrvaneHandle handle, int value);
ORVANE_API int Orvane_GetColorGainRed(OrvaneHandle handle, int* ok);
ORVANE_API int Orvane_SetColorGainGreen1(OrvaneHandle handle, int value);
ORVANE_API int Orvane_GetColorGainGreen1(OrvaneHandle handle, int* ok);
ORVANE_API int Orvane_SetColorGainGreen2(OrvaneHandle handle, int value);
ORVANE_API int Orvane_GetColorGainGreen2(OrvaneHandle handle, int* ok);
ORVANE_API int Orvane_SetColorGainBlue(OrvaneHandle handle, int value);
ORVANE_API int Orvane_GetColorGainBlue(OrvaneHandle handle, int* ok);
/* Exposure in units of 100 microseconds. */
ORVANE_API int Orvane_SetExposureTime(OrvaneHandle handle, int value);
ORVANE_API int Orvane_GetExposureTime(OrvaneHandle handle, int* ok);
ORVANE_API int Orvane_SetGrayMode(OrvaneHandle handle, int value);
ORVANE_API int Orvane_GetGrayMode(OrvaneHandle handle, int* ok);
ORVANE_API int Orvane_SetGrayGainR(OrvaneHandle handle, int value);
ORVANE_API int Orvane_GetGrayGainR(OrvaneHandle handle, int* ok);
ORVANE_API int Orvane_SetGrayGainG1(OrvaneHandle handle, int value);
ORVANE_API int Orvane_GetGrayGainG1(OrvaneHandle handle, int* ok);
ORVANE_API int Orvane_SetGrayGainG2(OrvaneHandle handle, int value);
ORVANE_API int Orvane_GetGrayGainG2(OrvaneHandle handle, int* ok);
ORVANE_API int Orvane_SetGrayGainB(OrvaneHandle handle, int value);
ORVANE_API int Orvane_GetGrayGainB(OrvaneHandle handle, int* ok);
ORVANE_API int Orvane_SetGrayOffsetR(OrvaneHandle handle, int value);
ORVANE_API int Orvane_GetGrayOffsetR(OrvaneHandle handle, int* ok);
ORVANE_API int Orvane_SetGrayOffsetG1(OrvaneHandle handle, int value);
ORVANE_API int Orvane_GetGrayOffsetG1(OrvaneHandle handle, int* ok);
ORVANE_API int Orvane_SetGrayOffsetG2(OrvaneHandle handle, int value);
ORVANE_API int Orvane_GetGrayOffsetG2(OrvaneHandle handle, int* ok);
ORVANE_API int Orvane_SetGrayOffsetB(OrvaneHandle handle, int value);
ORVANE_API int Orvane_GetGrayOffsetB(OrvaneHandle handle, int* ok);
ORVANE_API int Orvane_SetPeltier(OrvaneHandle handle, int value);
ORVANE_API int Orvane_GetPeltier(OrvaneHandle handle, int* ok);
ORVANE_API int Orvane_SetDotFilter(OrvaneHandle handle, int value);
ORVANE_API int Orvane_GetDotFilter(OrvaneHandle handle, int* ok);
ORVANE_API int Orvane_SetMaskFilter(OrvaneHandle handle, int value);
ORVANE_API int Orvane_GetMaskFilter(OrvaneHandle handle, int* ok);

/* ---- Exposure, gain channels, mirroring, automatic iris ------------------ */
ORVANE_API int Orvane_SetExposureTimeEx(OrvaneHandle handle, double seconds);
ORVANE_API double Orvane_GetExposureTimeEx(OrvaneHandle handle, int* ok);
ORVANE_API int Orvane_SetRealExposureTime(OrvaneHandle handle, int microseconds);
ORVANE_API int Orvane_GetRealExposureTime(OrvaneHandle handle, int* ok);
ORVANE_API int Orvane_SetChannelGain(OrvaneHandle handle, int channel, int value);
ORVANE_API int Orvane_GetChannelGain(OrvaneHandle handle, int channel, int* ok);
ORVANE_API int Orvane_SetChannelOffset(OrvaneHandle handle, int channel, int value);
ORVANE_API int Orvane_GetChannelOffset(OrvaneHandle handle, int channel, int* ok);
ORVANE_API int Orvane_SetMirrorH(OrvaneHandle handle, int on);
ORVANE_API int Orvane_GetMirrorH(OrvaneHandle handle);
ORVANE_API int Orvane_SetMirrorV(OrvaneHandle handle, int on);
ORVANE_API int Orvane_GetMirrorV(OrvaneHandle handle);
/* mode 0 off, 1 automatic exposure, 2 automatic gain */
ORVANE_API int Orvane_SetAutoIris(OrvaneHandle handle, int mode);
ORVANE_API int Orvane_GetAutoIris(OrvaneHandle handle, int* ok);

/* ---- Registers, FPGA, ROM and I/O port ---------------------------------- */
ORVANE_API int Orvane_ReadRegister(OrvaneHandle handle, int address, int* ok);
ORVANE_API int Orvane_ReadRegisterEx(OrvaneHandle handle, uint32_t address, int* ok);
ORVANE_API int Orvane_WriteRegister(OrvaneHandle handle, int address, int value);
ORVANE_API int Orvane_WriteRegisterEx(OrvaneHandle handle, uint32_t address, uint32_t value);
ORVANE_API int Orvane_Fpga_ReadRegister(OrvaneHandle handle, int address, int* ok);
ORVANE_API int Orvane_Fpga_WriteRegister(OrvaneHandle handle, int address, int value);
ORVANE_API int Orvane_SetInternalCorrection(OrvaneHandle handle, int on);
ORVANE_API int Orvane_GetInternalCorrection(OrvaneHandle handle, int* ok);
ORVANE_API int Orvane_GetIOPort(OrvaneHandle handle, unsigned char* value);
ORVANE_API int Orvane_SetIOPort(OrvaneHandle handle, int value);
ORVANE_API int Orvane_ReadSromID(OrvaneHandle handle, int address, int* ok);
ORVANE_API int Orvane_WriteSromID(OrvaneHandle handle, int address, int value);

/* ---- Temperature --------------------------------------------------------- */
ORVANE_API double Orvane_GetTemperatureEx(OrvaneHandle handle, int* ok);
ORVANE_API int Orvane_GetTemperature(OrvaneHandle handle, int* ok);

/* ---- Serial text (not supported: error 11) ------------------------------ */
ORVANE_API int Orvane_SendText(OrvaneHandle handle, const char* text, int length);
ORVANE_API int Orvane_ReceiveText(OrvaneHandle handle, char* buffer, int length);

/* ---- Files, masks and configuration ------------------------------------- */
/* Every file is replaced only by a complete new one (a failed save leaves the
   old file). After a 0 from Orvane_SaveImage(W) or Orvane_Record(W), errno
   holds the cause of a file failure (ENOENT, ENOSPC, EFBIG, EROFS, ...), or
   0 when the failure was not the file's. */
ORVANE_API int Orvane_SaveImage(OrvaneHandle handle, const char* fileName, int format);
ORVANE_API int Orvane_SaveImageW(OrvaneHandle handle, const wchar_t* fileName, int format);
ORVANE_API int Orvane_Record(OrvaneHandle handle, const char* fileName, int durationMs,
                             int showWindow);
ORVANE_API int Orvane_RecordW(OrvaneHandle handle, const wchar_t* fileName, int durationMs,
                              int showWindow);
ORVANE_API int Orvane_LoadMaskFile(OrvaneHandle handle, const char* fileName);
ORVANE_API int Orvane_LoadMaskFileW(OrvaneHandle handle, const wchar_t* fileName);
ORVANE_API int Orvane_SaveMaskFile(OrvaneHandle handle, const char* fileName);
ORVANE_API int Orvane_SaveMaskFileW(OrvaneHandle handle, const wchar_t* fileName);
/* which: 0 black reference, 1 white reference */
ORVANE_API int Orvane_UpdateMaskData(OrvaneHandle handle, int which);
ORVANE_API int Orvane_LoadConfigFileA(OrvaneHandle handle, const char* fileName);
ORVANE_API int Orvane_LoadConfigFileW(OrvaneHandle handle, const wchar_t* fileName);
ORVANE_API int Orvane_GetConfigFilter(OrvaneHandle handle);
ORVANE_API int Orvane_SetConfigFilter(OrvaneHandle handle, int value);

/* ---- Settings dialogs (modal, on the calling thread) -------------------- */
ORVANE_API int Orvane_SetCameraDlg(OrvaneHandle handle, OrvaneHwnd parent);
ORVANE_API int Orvane_SetAnalogDlg(OrvaneHandle handle, OrvaneHwnd parent);
ORVANE_API int Orvane_SetImageDlg(OrvaneHandle handle, OrvaneHwnd parent);

#ifdef __cplusplus
}
#endif

#endif /* ORVANE_ORVANE_H */
