'use strict';
// How the set-up and the explicit source build run node-gyp.

const fs = require('node:fs');
const path = require('node:path');

const NODE_PREFIX = path.resolve(path.dirname(process.execPath), '..');

// The node-gyp that npm itself uses, as [command, ...arguments]: named by npm when we run
// under it, else found beside this Node's npm; a node-gyp on PATH is the last resort.
function nodeGypCommand() {
  const candidates = [
    process.env.npm_config_node_gyp,
    path.join(NODE_PREFIX, 'lib', 'node_modules', 'npm', 'node_modules', 'node-gyp', 'bin', 'node-gyp.js'),
  ];
  const script = candidates.find((file) => file && fs.existsSync(file));
  return script ? [process.execPath, script] : ['node-gyp'];
}

// Build against the headers of the running Node when they are installed beside it, so that
// no header download is needed.
function nodeDirArgs() {
  if (process.env.npm_config_nodedir) return [];
  return fs.existsSync(path.join(NODE_PREFIX, 'include', 'node', 'node_api.h')) ? [`--nodedir=${NODE_PREFIX}`] : [];
}

module.exports = { nodeGypCommand, nodeDirArgs };
