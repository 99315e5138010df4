'use strict';
// A tour of what the addon does today: the library it runs on and the functions it offers.

const velmora = require('..');

const NOT_IMPLEMENTED = /函数尚未实现$/;

// A function works when calling it does not answer "not implemented"; with no arguments
// the working ones either report something or refuse the call with a TypeError.
function isImplemented(fn) {
  try {
    fn();
    return true;
  } catch (error) {
    return !NOT_IMPLEMENTED.test(error.message);
  }
}

function main() {
  const { major, minor, revision } = velmora.version;
  const functions = Object.keys(velmora).filter((key) => typeof velmora[key] === 'function');
  const working = functions.filter((key) => isImplemented(velmora[key]));
  console.log(`OpenCV version:     ${major}.${minor}.${revision}`);
  console.log(`Worker threads:     ${velmora.getNumThreads()}`);
  console.log(`Tick frequency:     ${velmora.getTickFrequency()} ticks per second`);
  console.log(`Exported functions: ${functions.length}`);
  console.log(`Working functions:  ${working.length} (${working.join(', ')})`);
}

main();
