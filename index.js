'use strict';

module.exports = require('./lib/binding').loadExports();
