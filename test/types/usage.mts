// The ES module entries, as a TypeScript ES module sees them.
import cv, { imread, resize, type Mat } from 'velmora';
import { chain, imdecode } from 'velmora/promises';
import { COLOR_BGR2RGB, CV_8UC3 } from 'velmora/constants';

const image: Mat = imread('photo.jpg');
const same: Mat = cv.resize(resize(image, { width: 2, height: 2 }), { width: 1, height: 1 });
const decoded: Promise<Mat> = imdecode(new Uint8Array(8));
const swapped: Mat = cv.cvtColor({ rows: 1, cols: 1, type: CV_8UC3, data: new Uint8Array(3) }, COLOR_BGR2RGB);
const thumb: Promise<Buffer> = chain(new Uint8Array(8)).imdecode().resize({ width: 2, height: 2 }).imencode('.png');
// @ts-expect-error the default export has no such function
cv.notAFunction();

export { same, decoded, swapped, thumb };
