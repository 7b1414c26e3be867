/* Compiled as C: the public header must be usable from C programs. */
#include <orvane/orvane.h>

int OrvaneHeaderCheckC(void);

int OrvaneHeaderCheckC(void) {
  OrvaneCameraInfo info;
  OrvaneFrameInfo frame;
  int (*release)(OrvaneHandle) = Orvane_Release;
  (void)release;
  return (int)(sizeof info + sizeof frame) + (int)offsetof(OrvaneCameraInfo, realExposureMin) * 1000;
}
