'use strict';
// The image functions as Promises, run on libuv's thread pool:
//   const { imread, resize, imencode } = require('velmora/promises');
// and chains of them that run as one job:
//   await chain(bytes).imdecode(IMREAD_COLOR).resize(size, INTER_AREA).imencode('.jpg', params)

const { withChain } = require('./lib/chain.js');

module.exports = withChain(require('./lib/binding').loadPromises());
