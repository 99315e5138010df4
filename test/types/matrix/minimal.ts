import cv = require('velmora');

console.log(cv.getVersionMajor());
