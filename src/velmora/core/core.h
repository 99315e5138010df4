/*
 * Keeps the list of core functions in one place, as a macro that is given two row macros and
 * applies one of them to each row. The header expands it into handler declarations; core.cc
 * expands it again into handler definitions and into the rows handed to Common::Publish, so the
 * JavaScript name, the handler and the operation are written once and cannot drift apart. A
 * WORKING row ties its handler to an operation from core_calls.h, while a PLACEHOLDER row names
 * none. Making a placeholder work therefore means changing its row to WORKING and naming an
 * operation type that core.cc can see.
 */
#ifndef VELMORA_CORE_CORE_H_
#define VELMORA_CORE_CORE_H_

#include <napi.h>

#include "velmora/common/function_table.h"

// The core functions, in the order they are published: WORKING(JavaScript name, handler,
// operation) and PLACEHOLDER(JavaScript name, handler).
#define VELMORA_CORE_TABLE(WORKING, PLACEHOLDER)                          \
  WORKING(getBuildInformation, GetBuildInformation, BuildInformationCall) \
  WORKING(getNumThreads, GetNumThreads, NumThreadsCall)                   \
  WORKING(setNumThreads, SetNumThreads, SetNumThreadsCall)                \
  WORKING(getTickCount, GetTickCount, TickCountCall)                      \
  WORKING(getTickFrequency, GetTickFrequency, TickFrequencyCall)          \
  WORKING(getVersionMajor, GetVersionMajor, VersionMajorCall)             \
  WORKING(getVersionMinor, GetVersionMinor, VersionMinorCall)             \
  WORKING(getVersionRevision, GetVersionRevision, VersionRevisionCall)    \
  PLACEHOLDER(add, Add)                                                   \
  PLACEHOLDER(subtract, Subtract)                                         \
  PLACEHOLDER(multiply, Multiply)                                         \
  PLACEHOLDER(divide, Divide)                                             \
  PLACEHOLDER(absdiff, AbsDiff)                                           \
  PLACEHOLDER(pow, Pow)                                                   \
  PLACEHOLDER(sqrt, Sqrt)                                                 \
  PLACEHOLDER(exp, Exp)                                                   \
  PLACEHOLDER(log, Log)                                                   \
  PLACEHOLDER(bitwiseAnd, BitwiseAnd)                                     \
  PLACEHOLDER(bitwiseOr, BitwiseOr)                                       \
  PLACEHOLDER(bitwiseXor, BitwiseXor)                                     \
  PLACEHOLDER(bitwiseNot, BitwiseNot)                                     \
  PLACEHOLDER(addWeighted, AddWeighted)                                   \
  PLACEHOLDER(minMaxLoc, MinMaxLoc)                                       \
  PLACEHOLDER(minMaxIdx, MinMaxIdx)                                       \
  PLACEHOLDER(findNonZero, FindNonZero)                                   \
  PLACEHOLDER(countNonZero, CountNonZero)                                 \
  PLACEHOLDER(sum, Sum)                                                   \
  PLACEHOLDER(mean, Mean)                                                 \
  PLACEHOLDER(meanStdDev, MeanStdDev)                                     \
  PLACEHOLDER(normalize, Normalize)                                       \
  PLACEHOLDER(split, Split)                                               \
  PLACEHOLDER(merge, Merge)                                               \
  PLACEHOLDER(convertScaleAbs, ConvertScaleAbs)                           \
  PLACEHOLDER(transform, Transform)                                       \
  PLACEHOLDER(perspectiveTransform, PerspectiveTransform)                 \
  PLACEHOLDER(compare, Compare)                                           \
  PLACEHOLDER(inRange, InRange)                                           \
  PLACEHOLDER(norm, Norm)                                                 \
  PLACEHOLDER(calcCovarMatrix, CalcCovarMatrix)                           \
  PLACEHOLDER(randu, Randu)                                               \
  PLACEHOLDER(randn, Randn)                                               \
  PLACEHOLDER(shuffle, Shuffle)                                           \
  PLACEHOLDER(transpose, Transpose)                                       \
  PLACEHOLDER(determinant, Determinant)                                   \
  PLACEHOLDER(trace, Trace)                                               \
  PLACEHOLDER(invert, Invert)                                             \
  PLACEHOLDER(gemm, Gemm)                                                 \
  PLACEHOLDER(cartToPolar, CartToPolar)                                   \
  PLACEHOLDER(polarToCart, PolarToCart)                                   \
  PLACEHOLDER(magnitude, Magnitude)                                       \
  PLACEHOLDER(solve, Solve)                                               \
  PLACEHOLDER(eigen, Eigen)                                               \
  PLACEHOLDER(min, Min)                                                   \
  PLACEHOLDER(max, Max)                                                   \
  PLACEHOLDER(reduce, Reduce)                                             \
  PLACEHOLDER(flip, Flip)                                                 \
  PLACEHOLDER(copyMakeBorder, CopyMakeBorder)                             \
  PLACEHOLDER(dct, Dct)                                                   \
  PLACEHOLDER(idct, Idct)                                                 \
  PLACEHOLDER(dft, Dft)                                                   \
  PLACEHOLDER(idft, Idft)                                                 \
  PLACEHOLDER(mulSpectrums, MulSpectrums)                                 \
  PLACEHOLDER(partition, Partition)                                       \
  PLACEHOLDER(kmeans, Kmeans)                                             \
  PLACEHOLDER(checkRange, CheckRange)                                     \
  PLACEHOLDER(completeSymm, CompleteSymm)                                 \
  PLACEHOLDER(fastFree, FastFree)                                         \
  PLACEHOLDER(fastMalloc, FastMalloc)                                     \
  PLACEHOLDER(fileStorageOpen, FileStorage_Open)                          \
  PLACEHOLDER(fileStorageRead, FileStorage_Read)                          \
  PLACEHOLDER(fileStorageRelease, FileStorage_Release)                    \
  PLACEHOLDER(fileStorageWrite, FileStorage_Write)                        \
  PLACEHOLDER(getOptimalDFTSize, GetOptimalDFTSize)                       \
  PLACEHOLDER(getThreadNum, GetThreadNum)                                 \
  PLACEHOLDER(mulTransposed, MulTransposed)                               \
  PLACEHOLDER(patchNaNs, PatchNaNs)                                       \
  PLACEHOLDER(phase, Phase)                                               \
  PLACEHOLDER(rngGaussian, RNG_Gaussian)                                  \
  PLACEHOLDER(rngUniform, RNG_Uniform)                                    \
  PLACEHOLDER(redirectError, RedirectError)                               \
  PLACEHOLDER(repeat, Repeat)                                             \
  PLACEHOLDER(svdBackSubst, SVD_BackSubst)                                \
  PLACEHOLDER(svdCompute, SVD_Compute)                                    \
  PLACEHOLDER(svdSolveZ, SVD_SolveZ)                                      \
  PLACEHOLDER(setBreakOnError, SetBreakOnError)                           \
  PLACEHOLDER(setIdentity, SetIdentity)                                   \
  PLACEHOLDER(setRNGSeed, SetRNGSeed)                                     \
  PLACEHOLDER(setUseOptimized, SetUseOptimized)                           \
  PLACEHOLDER(theRNG, TheRNG)                                             \
  PLACEHOLDER(useOptimized, UseOptimized)

namespace Velmora::Core {

// The number of rows in the table, 8 WORKING plus 82 PLACEHOLDER, kept by hand since the macro
// does not count its own rows. core.cc passes it to Common::Publish as a template argument beside
// the row array, so adding or removing a row has to change this number in the same edit: one more
// placeholder makes it 91. Turning a PLACEHOLDER row into a WORKING one leaves it at 90. The
// features2d header has a constant of the same name with a value of its own; the namespaces keep
// the two apart, and the unqualified use in core.cc finds this one.
inline constexpr size_t kFunctionCount = 90;

// Declares one handler for each row. The same macro fills both parameters, so it has to accept
// three arguments as well as two: getNumThreads arrives as (getNumThreads, GetNumThreads,
// NumThreadsCall), add as (add, Add). This header does not include core_calls.h, so the
// declarations cannot depend on the operation types. The table puts nothing between its rows, so a
// row macro brings its own semicolon or comma. Inside the table each line but the last needs its
// trailing backslash, and a `//` comment there would swallow the rows after it, since lines are
// joined before comments are removed.
VELMORA_CORE_TABLE(VELMORA_DECLARE_HANDLER, VELMORA_DECLARE_HANDLER)

void RegisterFunctions(Napi::Env env, Napi::Object exports);

}  // namespace Velmora::Core

#endif  // VELMORA_CORE_CORE_H_
