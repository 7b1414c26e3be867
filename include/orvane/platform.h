/*
 * Orvane platform layer: window handles and posted messages.
 *
 * The SDK reports to an application by posting messages (error notices
 * 0x8003, frame notices 0x8002, device arrival and removal) to window handles
 * that the application creates here. A window is either a headless message
 * window or a wrapper around an X11 window that the application owns (the
 * SDK may then create child windows inside it).
 *
 * A window's queue can be read with a blocking get, a non-blocking peek, or
 * through a file descriptor that is readable while messages wait, so that it
 * plugs into any poll loop. A null window stands for the calling thread's own
 * queue: a post to null goes to the posting thread's queue, and a get or peek
 * with null reads the calling thread's queue.
 *
 * All functions are thread-safe. Posting never blocks.
 */
#ifndef ORVANE_PLATFORM_H
#define ORVANE_PLATFORM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ORVANE_PLATFORM_API __attribute__((visibility("default")))

/* Opaque window handle; NULL means "no window" (or the thread's queue). */
typedef struct OrvaneWindow* OrvaneHwnd;

typedef struct OrvaneMessage {
  OrvaneHwnd window; /* the window the message was posted to (NULL: thread queue) */
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
} OrvaneMessage;

/* Infinite time-out for OrvanePlatform_GetMessage. */
#define ORVANE_INFINITE 0xFFFFFFFFu

/* Device-change notice posted to windows registered for a device class:
 * message ORVANE_WM_DEVICECHANGE, wParam arrival or removal, lParam 0. */
#define ORVANE_WM_DEVICECHANGE 0x0219u
#define ORVANE_DBT_DEVICEARRIVAL 0x8000u
#define ORVANE_DBT_DEVICEREMOVECOMPLETE 0x8004u

/* Messages the SDK posts. */
/* Frame notice: wParam is the address of the frame information record and
   lParam 0; for the notices 5 (buffer too small), 8 (frame not read) and 13
   (stream lost) wParam is 0 and lParam the code. */
#define ORVANE_WM_FRAME 0x8002u
#define ORVANE_WM_ERROR 0x8003u /* error notice; lParam: the error code */

/* Creates a headless message window; NULL on failure. */
ORVANE_PLATFORM_API OrvaneHwnd OrvanePlatform_CreateMessageWindow(void);

/* Wraps an X11 window id owned by the application; the handle can receive
 * messages and be given to the SDK as a parent for its child windows. */
ORVANE_PLATFORM_API OrvaneHwnd OrvanePlatform_WrapNativeWindow(unsigned long x11Window);

/* The X11 window id of a wrapped window, 0 for message windows. */
ORVANE_PLATFORM_API unsigned long OrvanePlatform_GetNativeWindow(OrvaneHwnd window);

/* Destroys a window; messages still queued are dropped, a GetMessage waiting
 * on it returns 0, and later calls with the handle fail. Handles are never
 * reused, so a stale handle can never reach a newer window. */
ORVANE_PLATFORM_API void OrvanePlatform_DestroyWindow(OrvaneHwnd window);

/* 1 when the handle names a live window. */
ORVANE_PLATFORM_API int OrvanePlatform_IsWindow(OrvaneHwnd window);

/* Queues a message; never blocks. Returns 1 on success, 0 when the window is
 * not a live window or its queue is full (10000 messages wait unread). NULL
 * posts to the calling thread's own queue, which lives until the thread
 * ends. */
ORVANE_PLATFORM_API int OrvanePlatform_PostMessage(OrvaneHwnd window, uint32_t message,
                                                   uintptr_t wParam, intptr_t lParam);

/* Takes the oldest message, waiting up to timeoutMs (ORVANE_INFINITE: no
 * limit). Returns 1 with *msg filled, 0 on time-out or a dead window. */
ORVANE_PLATFORM_API int OrvanePlatform_GetMessage(OrvaneHwnd window, OrvaneMessage* msg,
                                                  uint32_t timeoutMs);

/* Looks at the oldest message without waiting; removes it when remove is
 * non-zero. Returns 1 when a message was there. */
ORVANE_PLATFORM_API int OrvanePlatform_PeekMessage(OrvaneHwnd window, OrvaneMessage* msg,
                                                   int remove);

/* A file descriptor (eventfd) that is readable while messages are queued;
 * owned by the window (closed when it is destroyed), -1 on failure. Only poll
 * it and take the messages with GetMessage or PeekMessage: the fd stops being
 * readable by itself when the queue is empty, and reading it directly would
 * hide messages that still wait. */
ORVANE_PLATFORM_API int OrvanePlatform_GetEventFd(OrvaneHwnd window);

#ifdef __cplusplus
}
#endif

#endif /* ORVANE_PLATFORM_H */
