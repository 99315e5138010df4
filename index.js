'use strict';

module.exports = require('./build/Release/velmora.node');
