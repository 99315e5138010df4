#ifndef VELMORA_COMMON_BLOCK_POOL_H_
#define VELMORA_COMMON_BLOCK_POOL_H_

#include <node_api.h>

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>

// Memory that stays mapped between calls, for the copies and results of calls that run
// later on libuv's pool. Fresh memory is slow the first time it is touched (every page
// faults), and a Promise call used to touch two images' worth of it: the copy of its
// source on the JavaScript thread, and its result. Blocks of the pool come back warm.
//
// A block belongs to the addon for as long as anyone holds a share in it: a call that
// reads or writes it, a matrix of the library's, a Buffer handed to JavaScript. Such a
// Buffer is an external one whose finalizer gives its share back. Once handed over, its
// bytes are the caller's to write at any time: no call reads or writes them off the
// JavaScript thread again (a Promise call copies them like any other caller's bytes).
// The pool is shared by every environment of the process and bounded: past its cap, or
// for small sizes, the callers use ordinary memory. Blocks unused for a while are given
// back to the system, by a thread of the pool's; nothing that gives a block back (a
// finalizer, the library's deallocator) can throw.
namespace Velmora::Common {

struct BlockPool {
  // Room the library may read outside an image in a block, before and after it.
  static constexpr size_t kRoomAround = 64;

  // Makes the library's matrices in pooled blocks: set it as a matrix's allocator before
  // it is created, by the library or by the addon. Each matrix holds a share in its block.
  // Small matrices, and any the pool has no room for under its cap, get a block of their
  // own, outside the pool. Either way kRoomAround bytes on each side of the matrix are
  // zero: a reader or writer of the library's that strays there (the Sun raster writer
  // pads odd rows with the byte after them) finds nothing of an earlier image.
  static cv::MatAllocator* Allocator();

  // The same, for what a decoder writes: every block it gives is zero throughout. A
  // decoder that reports success need not have written every pixel, and a pooled block
  // holds whatever its last user left, an earlier request's image among them.
  static cv::MatAllocator* ZeroingAllocator();

  // A rows x cols matrix of `type` in a pooled block of its own (its bytes not yet
  // written); empty when the pool has none to give, and nothing else is allocated then.
  // Whatever a block holds around the bytes asked for, within kRoomAround, is zero: a
  // reader or writer of the library's that strays there finds nothing of an earlier image.
  static cv::Mat Take(int rows, int cols, int type);

  // An external Buffer over the elements of `mat` (continuous, `bytes` long) when they
  // lie in a pooled block that no Buffer is over yet, so that results never share memory;
  // null otherwise, or when the host refuses external memory (a V8 build with its memory
  // sandbox), and the caller then copies. The Buffer holds a share in the block until its
  // finalizer gives it back. V8 counts a Buffer's bytes as external memory itself, as it
  // does an ordinary Buffer's: reporting them again doubled the garbage collections.
  static napi_value ToBuffer(napi_env env, const cv::Mat& mat, size_t bytes);

  // On the JavaScript thread: detaches the ArrayBuffer of `view`, a typed array over all of
  // it, so that no view of it reaches its memory again, and hands the memory back at once:
  // a pooled block to the pool (a Buffer's finalizer comes only in a later turn of the
  // event loop), the engine's own memory to its allocator. False, and nothing done, for
  // anything else: not a typed array, part of an ArrayBuffer, detached already, shared.
  static bool Detach(napi_env env, napi_value view);

  // The same for `view` over all of a pooled block's Buffer, of exactly a rows x cols matrix
  // of `type`: that matrix, over the block, holding the Buffer's share, so that a call takes
  // the memory over without a copy. Empty, and nothing done, for anything else.
  static cv::Mat TakeOver(napi_env env, napi_value view, int rows, int cols, int type);
};

}  // namespace Velmora::Common

#endif  // VELMORA_COMMON_BLOCK_POOL_H_
