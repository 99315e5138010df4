'use strict';
// The image functions as Promises, run on libuv's thread pool:
//   const { imread, resize, imencode } = require('velmora/promises');

module.exports = require('./lib/binding').loadPromises();
