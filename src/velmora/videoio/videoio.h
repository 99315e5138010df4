/*
 * Holds the video functions as one table macro, from which the handlers' declarations, definitions
 * and registration are all generated. The table takes two row macros and applies one of them to
 * each row, so a user of the table decides what a row becomes. Adding, removing or reordering a
 * function is therefore an edit to the table, plus the count below it. Each row but the last ends
 * in a backslash, so a line comment between rows would swallow those after it.
 */
#ifndef VELMORA_VIDEOIO_VIDEOIO_H_
#define VELMORA_VIDEOIO_VIDEOIO_H_

#include <napi.h>

#include "velmora/common/function_table.h"

// The video input and output functions, in the order they are published, as ROW(JavaScript name, handler). None is
// implemented yet.
#define VELMORA_VIDEOIO_TABLE(WORKING, PLACEHOLDER)                           \
  PLACEHOLDER(videocapture_create, VideoCapture_Create)                       \
  PLACEHOLDER(videocapture_open, VideoCapture_Open)                           \
  PLACEHOLDER(videocapture_openwithbackend, VideoCapture_OpenWithBackend)     \
  PLACEHOLDER(videocapture_isopened, VideoCapture_IsOpened)                   \
  PLACEHOLDER(videocapture_release, VideoCapture_Release)                     \
  PLACEHOLDER(videocapture_grab, VideoCapture_Grab)                           \
  PLACEHOLDER(videocapture_retrieve, VideoCapture_Retrieve)                   \
  PLACEHOLDER(videocapture_read, VideoCapture_Read)                           \
  PLACEHOLDER(videocapture_set, VideoCapture_Set)                             \
  PLACEHOLDER(videocapture_get, VideoCapture_Get)                             \
  PLACEHOLDER(videocapture_getbackendname, VideoCapture_GetBackendName)       \
  PLACEHOLDER(videocapture_setexceptionmode, VideoCapture_SetExceptionMode)   \
  PLACEHOLDER(videocapture_getexceptionmode, VideoCapture_GetExceptionMode)   \
  PLACEHOLDER(videowriter_create, VideoWriter_Create)                         \
  PLACEHOLDER(videowriter_open, VideoWriter_Open)                             \
  PLACEHOLDER(videowriter_isopened, VideoWriter_IsOpened)                     \
  PLACEHOLDER(videowriter_release, VideoWriter_Release)                       \
  PLACEHOLDER(videowriter_write, VideoWriter_Write)                           \
  PLACEHOLDER(videowriter_set, VideoWriter_Set)                               \
  PLACEHOLDER(videowriter_get, VideoWriter_Get)                               \
  PLACEHOLDER(videowriter_fourcc, VideoWriter_FourCC)                         \
  PLACEHOLDER(videowriter_getbackendname, VideoWriter_GetBackendName)         \
  PLACEHOLDER(videocapture_getbackends, VideoCapture_GetBackends)             \
  PLACEHOLDER(videocapture_getcamerabackends, VideoCapture_GetCameraBackends) \
  PLACEHOLDER(videocapture_getstreambackends, VideoCapture_GetStreamBackends) \
  PLACEHOLDER(getwriterbackends, GetWriterBackends)                           \
  PLACEHOLDER(getcapturebackends, GetCaptureBackends)                         \
  PLACEHOLDER(getcameralist, GetCameraList)                                   \
  PLACEHOLDER(getcameracount, GetCameraCount)

namespace Velmora::Videoio {

// Kept by hand, so it must change with the table: 13 capture rows, 9 writer rows, 3 capture
// backend queries and 4 free functions make 29.
inline constexpr size_t kFunctionCount = 29;

// Both row kinds get the same macro, so a handler stays declared when its row moves from
// PLACEHOLDER to WORKING. The source file passes VELMORA_SKIP_ROW for WORKING rows, which leaves
// their handlers to be written out by hand.
VELMORA_VIDEOIO_TABLE(VELMORA_DECLARE_HANDLER, VELMORA_DECLARE_HANDLER)

void RegisterFunctions(Napi::Env env, Napi::Object exports);

}  // namespace Velmora::Videoio

#endif  // VELMORA_VIDEOIO_VIDEOIO_H_
