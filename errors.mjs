// velmora/errors as an ES module: the CommonJS exports as the default export, and each of
// their keys as a named export.
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const entry = require('./errors.js');

export default entry;
export const { messages, KINDS, kindOf } = entry;
