// Compiled by the typings test with tsc --strict: every working function used as the
// README shows, and typical misuse that must not compile.
import cv = require('velmora');
import promises = require('velmora/promises');
import constants = require('velmora/constants');

const image: cv.Mat = cv.imread('photo.jpg', constants.IMREAD_COLOR);
const small: cv.Mat = cv.resize(image, { width: 320, height: 240 }, constants.INTER_AREA);
const soft: cv.Mat = cv.gaussianBlur(small, { width: 5, height: 5 }, 1.2);
const grey: cv.Mat = cv.cvtColor(soft, constants.COLOR_BGR2GRAY);
const written: boolean = cv.imwrite('grey.png', grey);
const raw: cv.MatLike = { rows: 2, cols: 2, type: constants.CV_8UC1, data: new Uint8Array(4) };
const dst = { rows: 240, cols: 320, type: constants.CV_8UC1, data: Buffer.alloc(240 * 320) };
const into: typeof dst | cv.Mat = cv.cvtColor(cv.resize(image, { width: 320, height: 240 }), constants.COLOR_BGR2GRAY, dst);
const blurredInto = cv.gaussianBlur(raw, { width: 3, height: 3 }, 0, undefined, dst);
const sizedInto = cv.resize(raw, { width: 320, height: 240 }, undefined, dst);
const info: string = cv.getBuildInformation();
const threads: number = cv.getNumThreads();
cv.setNumThreads(2);
const ticks: number = (cv.getTickCount() - 0) / cv.getTickFrequency();
const major: number = cv.getVersionMajor() + cv.getVersionMinor() + cv.getVersionRevision() + cv.version.major;
const core: true = cv.modules.core;
const type: number = constants.CV_MAKETYPE(constants.CV_32F, 3);
const bytes: Buffer = image.data;
const pending: Promise<cv.Mat> = promises.imdecode(bytes, constants.IMREAD_REDUCED_COLOR_2);
const encoded: Promise<Buffer> = promises.imencode('.png', grey);
const thumbnail: Promise<Buffer> = promises.imencode('.jpg', grey, [constants.IMWRITE_JPEG_QUALITY, 80, constants.IMWRITE_JPEG_OPTIMIZE, 1]);
const fromChunks: Promise<cv.Mat> = promises.imdecode([bytes.subarray(0, 10), bytes.subarray(10)]);
const header: Promise<promises.ImageMetadata | null> = promises.metadata([bytes.subarray(0, 10), bytes.subarray(10)], constants.IMREAD_REDUCED_COLOR_2);
const displayed = (read: promises.ImageMetadata | null): number => (read === null ? 0 : read.rows * read.cols);
const bounded: Promise<cv.Mat> = promises.imread('photo.jpg', constants.IMREAD_COLOR, { limitInputPixels: 50_000_000 });
const unbounded: Promise<cv.Mat> = promises.imdecode(bytes, undefined, { limitInputPixels: false });
const writtenLater: Promise<boolean> = promises.imwrite('small.webp', small, [constants.IMWRITE_WEBP_QUALITY, 90]);
const bayer: number = constants.COLOR_BAYER_BG2BGR + constants.COLOR_BayerBG2BGR;
const later: Promise<cv.Mat> = promises.resize(image, { width: 10, height: 10 });
const laterInto: Promise<typeof dst | cv.Mat> = promises.cvtColor(image, constants.COLOR_BGR2GRAY, dst);
const chained: Promise<Buffer> = promises
  .chain(bytes)
  .imdecode(constants.IMREAD_COLOR, { shrinkOnLoad: true })
  .resize({ width: 320, height: 180 }, constants.INTER_AREA)
  .imencode('.jpg', [constants.IMWRITE_JPEG_QUALITY, 80]);
const chainedMat: PromiseLike<cv.Mat> = promises.chain(image).gaussianBlur({ width: 3, height: 3 }, 1).cvtColor(constants.COLOR_BGR2GRAY);
const chainedWrite: Promise<boolean> = promises.chain('photo.jpg').imread().imwrite('small.png');
const failedStep = (error: { step?: promises.ChainStep }): string | undefined => error.step?.name;
promises.release(grey);
const handedOver: Promise<cv.Mat> = promises.resize(promises.move(grey), { width: 2, height: 2 });

// @ts-expect-error release takes the matrix, not its bytes alone
promises.release(bytes);
// @ts-expect-error a chain's steps take no image: the previous step's result is it
promises.chain(image).resize(image, { width: 1, height: 1 });
// @ts-expect-error bytes are decoded before anything else
promises.chain(bytes).resize({ width: 1, height: 1 });
// @ts-expect-error imencode ends a chain
promises.chain(image).imencode('.png').resize({ width: 1, height: 1 });
// @ts-expect-error the bound is a count or a boolean
promises.imdecode(bytes, constants.IMREAD_COLOR, { limitInputPixels: '50 MP' });
// @ts-expect-error a string where a Size belongs
cv.resize(image, '320x240');
// @ts-expect-error a missing argument
cv.gaussianBlur(image, { width: 3, height: 3 });
// @ts-expect-error the code is a number, not its name
cv.cvtColor(image, 'COLOR_BGR2GRAY');
// @ts-expect-error a path is a string
cv.imread(42);
// @ts-expect-error no size without a height
cv.resize(image, { width: 320 });
// @ts-expect-error results are matrices, not Promises
const notAPromise: Promise<cv.Mat> = cv.resize(image, { width: 1, height: 1 });
// @ts-expect-error the path comes first
cv.imwrite(grey, 'grey.png');
// A function not implemented yet never returns.
const nothing: never = cv.add(1, 2);
// @ts-expect-error encoder parameters are numbers
promises.imencode('.jpg', grey, ['quality', 80]);
// @ts-expect-error metadata can be null: the bytes may not hold the whole header yet
promises.metadata(bytes).then((read) => read.rows);
// @ts-expect-error constants are read-only
constants.COLOR_BGR2GRAY = 7;

export { header, displayed, bounded, unbounded, chained, chainedMat, chainedWrite, failedStep, handedOver, thumbnail, fromChunks, writtenLater, bayer, written, into, blurredInto, sizedInto, info, threads, ticks, major, core, type, pending, encoded, later, laterInto, notAPromise, nothing };
