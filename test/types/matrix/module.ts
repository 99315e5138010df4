// An ES module project's TypeScript, compiled under the config `tsc --init` writes.
import cv, { imread, resize, type Mat } from 'velmora';
import { imdecode } from 'velmora/promises';
import { INTER_AREA } from 'velmora/constants';
import { kindOf, messages, type Kind } from 'velmora/errors';

console.log(cv.getVersionMajor());
const image: Mat = resize(imread('photo.jpg'), { width: 320, height: 180 }, INTER_AREA);
const bytes: Buffer = image.data;
const decoded: Promise<Mat> = imdecode(bytes);
const kind: Kind | null = kindOf(new Error(`${messages.CANNOT_READ_IMAGE}photo.jpg`));
console.log(decoded, kind);
