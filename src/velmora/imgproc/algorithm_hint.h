#ifndef VELMORA_IMGPROC_ALGORITHM_HINT_H_
#define VELMORA_IMGPROC_ALGORITHM_HINT_H_

#include <opencv2/core/version.hpp>

// OpenCV 4.11 added a trailing algorithm-hint argument to some functions. The default
// hint is the library's accurate path, the only path older versions have.
#if CV_VERSION_MAJOR > 4 || (CV_VERSION_MAJOR == 4 && CV_VERSION_MINOR >= 11)
#define VELMORA_DEFAULT_ALGORITHM_HINT , cv::ALGO_HINT_DEFAULT
#else
#define VELMORA_DEFAULT_ALGORITHM_HINT
#endif

#endif  // VELMORA_IMGPROC_ALGORITHM_HINT_H_
