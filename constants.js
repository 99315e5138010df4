'use strict';
// The library's constants that the working functions take, as numbers: element depths and
// matrix types, colour-conversion codes, interpolation methods, read flags, border types
// and encoder parameters, each camel-case name also under the upper-case spelling
// Python's cv2 gives it (COLOR_BAYER_BG2BGR for COLOR_BayerBG2BGR). Frozen.
//   const { CV_8UC3, COLOR_BGR2GRAY, INTER_AREA } = require('velmora/constants');

const { DEPTHS, TYPES, COLOR, COLOR_SINCE_4_10, INTER, IMREAD, BORDER, IMWRITE, IMWRITE_SINCE_4_10, pythonAliases } = require('./lib/constant-groups');

// The type of a matrix of `channels` values of `depth` each, as the library's macro makes
// it (the depth's low 3 bits count).
function CV_MAKETYPE(depth, channels) {
  if (!Number.isInteger(depth) || !Number.isInteger(channels) || channels < 1 || channels > TYPES.CV_CN_MAX) {
    throw new RangeError('期望深度整数和 1 到 512 的通道数');
  }
  return (depth & 7) + ((channels - 1) << 3);
}

module.exports = Object.freeze({
  ...DEPTHS,
  ...TYPES,
  CV_MAKETYPE,
  ...COLOR,
  ...COLOR_SINCE_4_10,
  ...INTER,
  ...IMREAD,
  ...BORDER,
  ...IMWRITE,
  ...IMWRITE_SINCE_4_10,
  ...pythonAliases([COLOR, INTER, IMREAD, BORDER, IMWRITE]),
});
