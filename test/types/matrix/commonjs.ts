// A CommonJS project's TypeScript, compiled under the config `tsc --init` writes.
import cv = require('velmora');
import promises = require('velmora/promises');
import constants = require('velmora/constants');
import errors = require('velmora/errors');

console.log(cv.getVersionMajor());
const image: cv.Mat = cv.imread('photo.jpg', constants.IMREAD_COLOR);
const bytes: Buffer = image.data;
const encoded: Promise<Buffer> = promises.imencode('.jpg', image, [constants.IMWRITE_JPEG_QUALITY, 80]);
const decoded: Promise<cv.Mat> = promises.imdecode([bytes.subarray(0, 10), bytes.subarray(10)]);
const kind: errors.Kind | null = errors.kindOf(new Error(errors.messages.CANNOT_DECODE_IMAGE));
const text: '无法解码图像' = errors.messages.CANNOT_DECODE_IMAGE;
console.log(encoded, decoded, kind, text);
