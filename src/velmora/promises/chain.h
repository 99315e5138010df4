#ifndef VELMORA_PROMISES_CHAIN_H_
#define VELMORA_PROMISES_CHAIN_H_

#include <napi.h>

// Chains of Promise calls that run as one job on libuv's pool: a source (imdecode, imread,
// or the caller's matrix), image steps (gaussianBlur, resize, cvtColor), and an end
// (imencode, imwrite, or the matrix). promises.js builds the chain; this is its core.
//
// Each step is read when it is added, by its function's own Read, with the step's input
// first: the chain's input for the first step (which binds and copies it then), and for
// later ones a stand-in empty matrix, whose place the previous step's result takes when
// the job runs. The job runs each step's own Run, under the library lock for that step
// only, on matrices no JavaScript can reach; only the last step's Return makes a value.
namespace Velmora::Promises {

inline constexpr const char* kChainKey = "velmora:chain";

// The core's functions: one per step, taking the step's input and then its function's
// arguments, which gives a handle for the step; `run`, which takes the handles in order
// and gives the Promise; `refuse`, which raises the error for a step added too late.
Napi::Object MakeChainCore(Napi::Env env);

}  // namespace Velmora::Promises

#endif  // VELMORA_PROMISES_CHAIN_H_
