'use strict';
// Memory another thread rewrites, two copies of the addon in one process, results that
// must not depend on the library's thread scheduling, writes that fail, sizes that are
// negative and read flags that would reach GDAL.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { ADDON, velmora, promises, probe, matrix, patternBytes, raised, inChild, runScenario } = require('./helpers');
const { cv2, cv2Missing } = require('./cv2');

const CV_8UC1 = 0;
const CV_8UC2 = 8;
const CV_8UC3 = 16;
const CV_32FC3 = 21;
const IMREAD_GRAYSCALE = 0;
const IMREAD_LOAD_GDAL = 8;
const { major, minor } = velmora.version;

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-integrity-'));
test.after(() => fs.rmSync(folder, { recursive: true, force: true }));
const file = (name) => path.join(folder, name);

test('a float HLS source whose hue another thread flips to NaN or an infinity converts without a crash or a hang', () => {
  // One hue flips between an ordinary value and one the library cannot reduce: a check of
  // the caller's bytes would pass, and the library then read the other.
  for (const bad of ['NaN', 'Infinity', '-Infinity']) {
    const { value } = inChild(`
      const { Worker } = require('node:worker_threads');
      const cols = 7; // few pixels: the library converts the tail one at a time
      const pixels = new Float32Array(new SharedArrayBuffer(cols * 3 * 4));
      for (let i = 0; i < cols; i++) pixels.set([100, 0.5, 1], i * 3);
      const writer = new Worker(\`
        const pixels = new Float32Array(require('node:worker_threads').workerData);
        for (;;) { pixels[18] = ${bad}; pixels[18] = 100; }
      \`, { eval: true, workerData: pixels.buffer });
      const source = { rows: 1, cols, type: ${CV_32FC3}, data: pixels };
      const deadline = Date.now() + 700;
      (async () => {
        let calls = 0;
        while (Date.now() < deadline) {
          for (let i = 0; i < 500; i++) v.cvtColor(source, 60);
          await p.cvtColor(source, 60);
          calls += 501;
        }
        await writer.terminate();
        report(calls);
      })();`, {}, { timeout: 30000 });
    assert.ok(value > 0, bad);
  }
});

test('two copies of the addon in one process: one sets thread counts while the other computes', () => {
  const copies = ['a', 'b'].map((name) => {
    const copy = file(path.join(`copy-${name}`, 'velmora.node'));
    fs.mkdirSync(path.dirname(copy), { recursive: true });
    fs.copyFileSync(ADDON, copy);
    return copy;
  });
  for (let run = 0; run < 3; run++) runScenario('thread-count.js', copies[0], '1500', copies[1]);
});

test('beside a copy of an earlier release, which cannot share the lock, setNumThreads refuses instead of racing', (t) => {
  const publishes = spawnSync('nm', ['-D', '--defined-only', ADDON], { encoding: 'utf8' }).stdout?.includes('velmora_library_lock_v1');
  if (!publishes) return t.skip('this build has a library of its own');
  // An earlier release is known by its exported Velmora::Init, without a lock to share.
  const { value } = inChild(`
    const dir = require('node:fs').mkdtempSync(require('node:path').join(require('node:os').tmpdir(), 'velmora-old-'));
    require('node:fs').writeFileSync(dir + '/old.c', 'void init(void) __asm__("_ZN7Velmora4InitEN4Napi3EnvENS_6ObjectE");\\nvoid init(void) {}\\n');
    require('node:child_process').execFileSync('gcc', ['-shared', '-fPIC', '-o', dir + '/old.node', dir + '/old.c']);
    v.setNumThreads(2);
    const probe = require(${JSON.stringify(require('./addon-path').PROBE)});
    const loaded = probe.loadLibrary(dir + '/old.node');
    let message = null;
    try { v.setNumThreads(3); } catch (error) { message = error.message; }
    report({ loaded, message, threads: v.getNumThreads() });`);
  assert.deepEqual(value, { loaded: true, message: '无法设置线程数: 进程中另一份 Velmora 与本份共用 OpenCV 却不共用其锁', threads: 2 });
});

test('odd-width packed 4:2:2 conversions give one answer whatever the thread count', () => {
  const codes = [107, 108, 111, 112, 115, 116, 117, 118, 119, 120, 121, 122];
  const { value } = inChild(`
    const rows = 270, cols = 1919;
    const data = Buffer.alloc(rows * cols * 2);
    for (let i = 0; i < data.length; i++) data[i] = (i * 131 + (i >> 9)) & 0xff;
    const source = { rows, cols, type: ${CV_8UC2}, data };
    const answers = {};
    for (const code of ${JSON.stringify(codes)}) {
      const seen = new Set();
      for (const threads of [1, -1, 4]) {
        v.setNumThreads(threads);
        for (let run = 0; run < 14; run++) {
          try {
            const result = v.cvtColor(source, code);
            if (result.step !== result.cols * result.elemSize) throw new Error('step ' + result.step);
            seen.add(require('node:crypto').createHash('sha256').update(result.data).digest('hex'));
          } catch (error) {
            seen.add(error.message.replace(/^OpenCV 错误: .*error: /s, ''));
          }
        }
      }
      answers[code] = [...seen];
    }
    report(answers);`);
  for (const code of codes) assert.equal(value[code].length, 1, `code ${code}: ${value[code].length} answers`);
  if (major > 4 || minor >= 10) {
    // Newer releases refuse odd widths for these conversions.
    for (const code of codes) assert.match(value[code][0], /sz\.width % 2 == 0/);
  }
});

// cv2 of the same library version, writing into a row-padded array.
function cv2Result(code, rows, cols, data) {
  const script = `
import sys, cv2, numpy as np
rows, cols, code = ${rows}, ${cols}, ${code}
src = np.zeros((rows + 1, cols, 2), np.uint8)
src[:rows] = np.frombuffer(sys.stdin.buffer.read(), np.uint8).reshape(rows, cols, 2)
padded = np.zeros((rows, cols + 1, 3), np.uint8)
cv2.cvtColor(src[:rows], code, dst=padded[:, :cols])
sys.stdout.buffer.write(np.ascontiguousarray(padded[:, :cols]).tobytes())`;
  const child = cv2.run(script, [], { input: data });
  assert.equal(child.status, 0, String(child.stderr));
  return child.stdout;
}

test('an odd-width packed 4:2:2 conversion equals cv2 writing into a row-padded array', (t) => {
  const COLOR_YUV2BGR_YUY2 = 116;
  const [rows, cols] = [41, 333];
  const source = matrix(rows, cols, CV_8UC2, patternBytes(rows * cols * 2, 5));
  if (major > 4 || minor >= 10) return t.skip('this release refuses odd widths for the conversion');
  if (!cv2) return t.skip(cv2Missing);
  assert.ok(velmora.cvtColor(source, COLOR_YUV2BGR_YUY2).data.equals(cv2Result(COLOR_YUV2BGR_YUY2, rows, cols, source.data)));
});

// Every writable format, with an image it takes as it is.
const FORMATS = ['.bmp', '.jpg', '.jp2', '.png', '.tif', '.webp', '.pbm', '.pgm', '.ppm', '.pnm', '.pam', '.sr', '.ras', '.hdr', '.pic', '.pfm'];
const imageFor = (ext) =>
  ['.pbm', '.pgm'].includes(ext) ? matrix(40, 52, CV_8UC1, patternBytes(40 * 52)) : matrix(40, 52, CV_8UC3, patternBytes(40 * 52 * 3));

test('imwrite writes, byte for byte, what the library\'s own file writer writes', async () => {
  for (const ext of FORMATS) {
    const image = imageFor(ext);
    assert.equal(probe.libraryImwrite(file(`library${ext}`), image), true, ext);
    assert.equal(velmora.imwrite(file(`ours${ext}`), image), true, ext);
    assert.equal(await promises.imwrite(file(`promise${ext}`), image), true, ext);
    const library = fs.readFileSync(file(`library${ext}`));
    assert.ok(library.length > 0, ext);
    assert.ok(fs.readFileSync(file(`ours${ext}`)).equals(library), ext);
    assert.ok(fs.readFileSync(file(`promise${ext}`)).equals(library), ext);
  }
  // The Promise form with encoder parameters, against the library given the same.
  const params = [1, 30]; // IMWRITE_JPEG_QUALITY 30
  probe.libraryImwrite(file('library-q30.jpg'), imageFor('.jpg'), params);
  assert.equal(await promises.imwrite(file('promise-q30.jpg'), imageFor('.jpg'), params), true);
  assert.ok(fs.readFileSync(file('promise-q30.jpg')).equals(fs.readFileSync(file('library-q30.jpg'))));
});

test('imwrite into a full disk answers false for every format, and leaves the link alone', { skip: !fs.existsSync('/dev/full') && 'no /dev/full' }, async () => {
  for (const ext of FORMATS) {
    const name = file(`full${ext}`);
    fs.symlinkSync('/dev/full', name);
    assert.equal(velmora.imwrite(name, imageFor(ext)), false, ext);
    assert.equal(await promises.imwrite(name, imageFor(ext)), false, ext);
    assert.equal(fs.readlinkSync(name), '/dev/full', ext);
  }
});

// What a write gives: the file's bytes, false, or the error's message.
function outcome(write, name) {
  fs.rmSync(name, { force: true });
  try {
    const written = write(name);
    return written ? fs.readFileSync(name).toString('base64') : written;
  } catch (error) {
    return `${error.constructor.name}: ${error.message}`;
  }
}

test('imwrite of every format and depth gives what the library\'s imwrite gives: the same file, false or error', async () => {
  if (/OpenEXR:\s+\S/.test(velmora.getBuildInformation())) FORMATS.push('.exr');
  // CV_8U, CV_8S, CV_16U, CV_16S, CV_32S, CV_32F, CV_64F with 1 and 3 channels; 52 columns,
  // so that no row has an odd length.
  const depths = [[0, 1], [1, 1], [2, 2], [3, 2], [4, 4], [5, 4], [6, 8]];
  const differences = [];
  for (const ext of FORMATS) {
    for (const [depth, bytes] of depths) {
      for (const channels of [1, 3]) {
        const type = depth + (channels - 1) * 8;
        const data = patternBytes(40 * 52 * channels * bytes, depth + 1);
        if (depth >= 5) {
          const values = depth === 5 ? new Float32Array(data.length / 4) : new Float64Array(data.length / 8);
          values.forEach((_, i) => { values[i] = (i % 101) / 100; });
          data.set(new Uint8Array(values.buffer));
        }
        const image = matrix(40, 52, type, data);
        const library = outcome((name) => probe.libraryImwrite(name, image), file(`table-library${ext}`));
        const sync = outcome((name) => velmora.imwrite(name, image), file(`table-sync${ext}`));
        fs.rmSync(file(`table-promise${ext}`), { force: true });
        const promised = await promises.imwrite(file(`table-promise${ext}`), image).then(
          (written) => (written ? fs.readFileSync(file(`table-promise${ext}`)).toString('base64') : written),
          (error) => `${error.constructor.name}: ${error.message}`,
        );
        if (sync !== library || promised !== library) differences.push(`${ext} type ${type}`);
      }
    }
  }
  assert.deepEqual(differences, []);
});

test('an odd-width Sun raster file holds no byte of an earlier image, and equals cv2\'s', (t) => {
  // The library's writer pads each odd-length row with the byte after it.
  const [rows, cols] = [255, 301];
  const image = matrix(rows, cols, CV_8UC1, patternBytes(rows * cols, 11));
  const files = [0xab, 0xcd].map((fill) => {
    velmora.imwrite(file(`before${fill}.ras`), matrix(rows, 320, CV_8UC1, Buffer.alloc(rows * 320, fill)));
    velmora.imwrite(file(`after${fill}.ras`), image);
    return fs.readFileSync(file(`after${fill}.ras`));
  });
  assert.ok(files[0].equals(files[1]));
  if (!cv2) return t.skip(cv2Missing);
  const script = `
import sys, cv2, numpy as np
# A bytes object ends in a NUL, which is the byte after the image.
cv2.imwrite(sys.argv[1], np.frombuffer(sys.stdin.buffer.read(), np.uint8).reshape(${rows}, ${cols}))`;
  const child = cv2.run(script, [file('cv2.ras')], { input: image.data });
  assert.equal(child.status, 0, String(child.stderr));
  assert.ok(files[0].equals(fs.readFileSync(file('cv2.ras'))));
});

// Fills the small disk at `disk` with files of a page each but for two pages, fewer than a
// 64x64 BMP takes; gives the files.
function fillAllButTwoPages(disk) {
  const files = [];
  for (;;) {
    const filler = path.join(disk, `filler-${files.length}`);
    files.push(filler);
    try {
      fs.writeFileSync(filler, Buffer.alloc(4096));
    } catch (error) {
      if (error.code !== 'ENOSPC') throw error;
      break;
    }
  }
  for (const filler of files.splice(-3)) fs.rmSync(filler, { force: true });
  return files;
}

test('a write that fails at its end answers false and leaves no short file behind', (t) => {
  const image = matrix(64, 64, CV_8UC3, patternBytes(64 * 64 * 3, 3));
  if (process.platform === 'win32') {
    // Windows sets no file size limit: a disk with less room than the file, which the
    // Windows proof makes (npm run test:win32).
    const disk = process.env.VELMORA_TEST_SMALL_DISK;
    if (!disk) return t.skip('needs a small disk to fill: VELMORA_TEST_SMALL_DISK, which npm run test:win32 sets');
    const fillers = fillAllButTwoPages(disk);
    t.after(() => { for (const filler of fillers) fs.rmSync(filler, { force: true }); });
    const name = path.join(disk, 'Снимок 照片.bmp');
    assert.equal(velmora.imwrite(name, image), false);
    assert.equal(fs.existsSync(name), false);
    return;
  }
  // A file size limit just below the encoded size: the library's own writer fails only in
  // the last flush, which it does not check.
  velmora.imwrite(file('sized.bmp'), image);
  const blocks = Math.floor((fs.statSync(file('sized.bmp')).size - 1) / 1024);
  const name = file('limited.bmp');
  const script = `
    process.on('SIGXFSZ', () => {});
    const v = require(${JSON.stringify(ADDON)});
    const image = ${JSON.stringify({ ...image, data: undefined })};
    image.data = Buffer.from(${JSON.stringify(image.data.toString('base64'))}, 'base64');
    console.log(JSON.stringify([v.imwrite(${JSON.stringify(name)}, image), require('node:fs').existsSync(${JSON.stringify(name)})]));`;
  const child = spawnSync('bash', ['-c', `ulimit -f ${blocks} && exec "$0" -e "$1"`, process.execPath, script], { encoding: 'utf8', timeout: 60000 });
  assert.equal(child.status, 0, child.stderr);
  assert.deepEqual(JSON.parse(child.stdout), [false, false]);
});

test('negative sizes never reach the library: sources are refused, sizes read as none', () => {
  const source = matrix(4, 4, CV_8UC3, patternBytes(48));
  const negative = matrix(-1, 3, CV_8UC3);
  const calls = [
    () => velmora.gaussianBlur(negative, { width: 3, height: 3 }, 0),
    () => velmora.resize(negative, { width: 2, height: 2 }),
    () => velmora.cvtColor(negative, 6),
    () => velmora.imwrite(file('negative.png'), negative),
  ];
  for (const call of calls) assert.match(raised(call).message, /^OpenCV 错误: .*\(-215:Assertion failed\) s >= 0 in function 'setSize'/s);
  // A kernel size below zero means "from sigma", as zero does.
  assert.deepEqual(velmora.gaussianBlur(source, { width: -3, height: -1 }, 1.5), velmora.gaussianBlur(source, { width: 0, height: 0 }, 1.5));
  // A negative output size has no area, which the library refuses before making anything.
  const { value, grownKb } = inChild(`
    const source = { rows: 4, cols: 4, type: ${CV_8UC3}, data: Buffer.alloc(48) };
    const messages = [];
    for (const size of [{ width: -50000, height: -50000 }, { width: -2, height: 3 }]) {
      try { v.resize(source, size); } catch (error) { messages.push(error.message); }
    }
    try { v.resize({ rows: -50000, cols: -50000, type: ${CV_8UC3} }, { width: 2, height: 2 }); } catch (error) { messages.push(error.message); }
    report(messages);`);
  assert.equal(value.length, 3);
  for (const message of value.slice(0, 2)) assert.match(message, /^OpenCV 错误: .*inv_scale_x > 0 in function 'resize'/s);
  assert.match(value[2], /s >= 0 in function 'setSize'/);
  assert.ok(grownKb < 64 * 1024, `grew ${grownKb} kB`);
  // A destination with negative fields does not fit, and is left alone.
  const dst = matrix(-4, -4, CV_8UC3, Buffer.alloc(48, 9));
  assert.notEqual(velmora.gaussianBlur(source, { width: 3, height: 3 }, 0, 0, dst), dst);
  assert.ok(dst.data.every((byte) => byte === 9));
});

test('read flag IMREAD_LOAD_GDAL never reaches GDAL: a URL-like path is not fetched, a file reads as without it', async () => {
  let requests = 0;
  const server = http.createServer((_request, response) => {
    requests++;
    response.end('nothing');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `/vsicurl/http://127.0.0.1:${server.address().port}/image.png`;
  const script = `
    const v = require(${JSON.stringify(ADDON)});
    const p = require(${JSON.stringify(require.resolve('../lib/binding'))}).loadPromises(${JSON.stringify(ADDON)});
    const failures = [];
    for (const flags of [${IMREAD_LOAD_GDAL}, ${IMREAD_LOAD_GDAL | 1}]) {
      try { v.imread(${JSON.stringify(url)}, flags); } catch (error) { failures.push(error.message); }
    }
    p.imread(${JSON.stringify(url)}, ${IMREAD_LOAD_GDAL}).catch((error) => { failures.push(error.message); console.log(JSON.stringify(failures)); });`;
  const output = await new Promise((resolve, reject) => {
    const child = spawn(process.execPath, ['-e', script], { stdio: ['ignore', 'pipe', 'inherit'] });
    let text = '';
    child.stdout.on('data', (chunk) => { text += chunk; });
    child.on('exit', (code) => (code === 0 ? resolve(text) : reject(new Error(`exit ${code}`))));
  });
  server.close();
  assert.deepEqual(JSON.parse(output), Array(3).fill(`无法读取图像: ${url}`));
  assert.equal(requests, 0);

  const image = matrix(6, 8, CV_8UC3, patternBytes(6 * 8 * 3));
  velmora.imwrite(file('gdal.png'), image);
  const grey = velmora.imread(file('gdal.png'), IMREAD_GRAYSCALE);
  assert.deepEqual(velmora.imread(file('gdal.png'), IMREAD_LOAD_GDAL), grey);
  assert.deepEqual(await promises.imdecode(fs.readFileSync(file('gdal.png')), IMREAD_LOAD_GDAL), grey);
});
