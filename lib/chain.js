'use strict';
// The JavaScript half of velmora/promises' chains (chain.cc is the other): the builder,
// whose steps take their functions' arguments and are read by them as they are added.

const CHAIN_KEY = 'velmora:chain';
// What a step after the first gets where its function takes its image: an empty matrix,
// whose place the previous step's result takes when the chain runs.
const PREVIOUS = Object.freeze({ rows: 0, cols: 0, type: 0 });

// A chain is awaited (it is a thenable) or ends with imencode or imwrite, which start it
// and give its Promise. It starts once: the first `then` starts it, and later ones share
// its Promise; a step added after that throws.
class Chain {
  #core;
  #input;
  #steps = [];
  #promise;

  constructor(core, input) {
    this.#core = core;
    this.#input = input;
  }

  #add(make) {
    if (this.#promise !== undefined) this.#core.refuse();
    this.#steps.push(make(this.#steps.length === 0 ? this.#input : PREVIOUS));
    // The chain holds its input only until its first step has read it.
    this.#input = undefined;
    return this;
  }

  #start() {
    if (this.#promise === undefined) {
      const steps = this.#steps;
      this.#steps = [];
      this.#promise = this.#core.run(steps);
    }
    return this.#promise;
  }

  imdecode(...args) {
    return this.#add((input) => this.#core.imdecode(input, ...args));
  }

  imread(...args) {
    return this.#add((input) => this.#core.imread(input, ...args));
  }

  gaussianBlur(...args) {
    return this.#add((input) => this.#core.gaussianBlur(input, ...args));
  }

  resize(...args) {
    return this.#add((input) => this.#core.resize(input, ...args));
  }

  cvtColor(...args) {
    return this.#add((input) => this.#core.cvtColor(input, ...args));
  }

  imencode(...args) {
    this.#add((input) => this.#core.imencode(args[0], input, ...args.slice(1)));
    return this.#start();
  }

  imwrite(...args) {
    this.#add((input) => this.#core.imwrite(args[0], input, ...args.slice(1)));
    return this.#start();
  }

  // biome-ignore lint/suspicious/noThenProperty: a chain is awaited for its matrix
  then(onFulfilled, onRejected) {
    return this.#start().then(onFulfilled, onRejected);
  }

  catch(onRejected) {
    return this.#start().catch(onRejected);
  }

  finally(onFinally) {
    return this.#start().finally(onFinally);
  }
}

// Takes the chain's core off a Promise entry made by the addon and gives the entry its
// `chain` function in its place.
function withChain(entry) {
  const core = entry[CHAIN_KEY];
  delete entry[CHAIN_KEY];
  entry.chain = (input) => new Chain(core, input);
  return entry;
}

module.exports = { withChain };
