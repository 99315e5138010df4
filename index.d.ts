/// <reference types="node" />
// Type declarations for velmora: OpenCV for Node.js.
//   import cv from 'velmora';               // or: const cv = require('velmora');
//   import { imread, resize } from 'velmora';

declare namespace velmora {
  /** Any typed array: its bytes are taken as they are, in the matrix's layout. */
  type TypedArray =
    | Int8Array
    | Uint8Array
    | Uint8ClampedArray
    | Int16Array
    | Uint16Array
    | Int32Array
    | Uint32Array
    | Float32Array
    | Float64Array
    | BigInt64Array
    | BigUint64Array;

  /**
   * What the functions accept as an image or matrix: its shape, its type (depth + 8 ×
   * (channels − 1), see `velmora/constants`), and its elements row after row, channels side
   * by side. `rows`, `cols` and `type` are read as 32-bit integers and must be numbers.
   * Bytes `data` does not cover read as zero; bytes beyond the matrix are ignored.
   */
  interface MatLike {
    rows: number;
    cols: number;
    type: number;
    data?: TypedArray;
  }

  /** A matrix as the functions return it: a plain object that owns its `data`. */
  interface Mat extends MatLike {
    rows: number;
    cols: number;
    /** Values per element, 1 to 512. */
    channels: number;
    type: number;
    /** 0 CV_8U, 1 CV_8S, 2 CV_16U, 3 CV_16S, 4 CV_32S, 5 CV_32F, 6 CV_64F, 7 CV_16F. */
    depth: number;
    dims: number;
    empty: boolean;
    /** Bytes per element, all channels together. */
    elemSize: number;
    /** Bytes from the start of one row to the next: cols × elemSize. */
    step: number;
    /** The elements, rows × cols × elemSize bytes. Results of the working functions are never empty. */
    data: Buffer;
  }

  interface Size {
    width: number;
    height: number;
  }

  interface Point {
    x: number;
    y: number;
  }

  interface Rect {
    x: number;
    y: number;
    width: number;
    height: number;
  }

  /** Four numbers; a shorter array or a single number is accepted where a Scalar is read. */
  type Scalar = [number, number, number, number];

  /** A function that exists in the planned API but is not implemented yet: it always throws `Error("<Name> 函数尚未实现")`. */
  type NotImplemented = (...args: unknown[]) => never;

  /** The version of the OpenCV the addon was compiled against. */
  const version: { major: number; minor: number; revision: number };

  /** The OpenCV modules the API is laid out after, each `true`. */
  const modules: {
    core: true;
    imgproc: true;
    imgcodecs: true;
    objdetect: true;
    features2d: true;
    flann: true;
    photo: true;
    calib3d: true;
    gapi: true;
    videoio: true;
    ts: true;
    world: true;
  };

  /** OpenCV's build report: version, compiler, modules, image formats. */
  function getBuildInformation(): string;

  /** The number of threads OpenCV spreads one operation over. */
  function getNumThreads(): number;

  /**
   * Sets that number for the whole process, read as a 32-bit integer; counts above 4096
   * become 4096, and 0 and negative counts keep OpenCV's meaning. It waits for library
   * calls running in any thread, and they for it.
   * @throws {TypeError} "期望数字参数" when `count` is not a number.
   */
  function setNumThreads(count: number): void;

  /** OpenCV's tick counter, as a number. */
  function getTickCount(): number;

  /** Ticks per second. */
  function getTickFrequency(): number;

  function getVersionMajor(): number;
  function getVersionMinor(): number;
  function getVersionRevision(): number;

  /**
   * Gaussian smoothing. `ksize` is odd and positive, or 0 × 0 with a sigma to derive it
   * from; `sigmaY` defaults to 0, which OpenCV reads as `sigmaX`. With `dst`, a matrix object of
   * exactly the result's rows, cols, type and byte length, the result is written into
   * `dst.data` and `dst` is returned; otherwise a new matrix.
   * @throws {TypeError} "期望 Mat 对象、Size 对象和数字参数" for missing or mistyped arguments.
   * @throws {Error} "OpenCV 错误: …" when OpenCV refuses the call (an even kernel size, say).
   */
  function gaussianBlur(src: MatLike, ksize: Size, sigmaX: number, sigmaY?: number): Mat;
  function gaussianBlur<D extends MatLike>(src: MatLike, ksize: Size, sigmaX: number, sigmaY: number | undefined, dst: D): D | Mat;

  /**
   * The image at exactly `dsize`; `interpolation` defaults to INTER_LINEAR (1). `dst` as for
   * `gaussianBlur`.
   * @throws {TypeError} "期望 Mat 对象和 Size 对象参数" for missing or mistyped arguments.
   * @throws {Error} "OpenCV 错误: …" when OpenCV refuses the call (a zero size, say).
   */
  function resize(src: MatLike, dsize: Size, interpolation?: number): Mat;
  function resize<D extends MatLike>(src: MatLike, dsize: Size, interpolation: number | undefined, dst: D): D | Mat;

  /**
   * The image in another colour space: `code` is one of the COLOR_ codes of
   * `velmora/constants`. `dst` as for `gaussianBlur`.
   * @throws {TypeError} "期望 Mat 对象和数字参数" for missing or mistyped arguments.
   * @throws {Error} "OpenCV 错误: …" when OpenCV refuses the code for this image.
   */
  function cvtColor(src: MatLike, code: number): Mat;
  function cvtColor<D extends MatLike>(src: MatLike, code: number, dst: D): D | Mat;

  /**
   * The image in the file at `path`; `flags` defaults to IMREAD_COLOR (1), BGR order.
   * @throws {TypeError} "期望字符串参数" when `path` is not a string.
   * @throws {Error} "无法读取图像: <path>" when there is no readable image there.
   */
  function imread(path: string, flags?: number): Mat;

  /**
   * Writes the image to `path`, in the format its extension names: `true` once written,
   * `false` when OpenCV could not write it.
   * @throws {TypeError} "期望字符串和 Mat 对象参数" for missing or mistyped arguments.
   * @throws {Error} "OpenCV 错误: …" when OpenCV refuses the image or the extension.
   */
  function imwrite(path: string, image: MatLike): boolean;

  // <placeholders>
  // core
  const add: NotImplemented;
  const subtract: NotImplemented;
  const multiply: NotImplemented;
  const divide: NotImplemented;
  const absdiff: NotImplemented;
  const pow: NotImplemented;
  const sqrt: NotImplemented;
  const exp: NotImplemented;
  const log: NotImplemented;
  const bitwiseAnd: NotImplemented;
  const bitwiseOr: NotImplemented;
  const bitwiseXor: NotImplemented;
  const bitwiseNot: NotImplemented;
  const addWeighted: NotImplemented;
  const minMaxLoc: NotImplemented;
  const minMaxIdx: NotImplemented;
  const findNonZero: NotImplemented;
  const countNonZero: NotImplemented;
  const sum: NotImplemented;
  const mean: NotImplemented;
  const meanStdDev: NotImplemented;
  const normalize: NotImplemented;
  const split: NotImplemented;
  const merge: NotImplemented;
  const convertScaleAbs: NotImplemented;
  const transform: NotImplemented;
  const perspectiveTransform: NotImplemented;
  const compare: NotImplemented;
  const inRange: NotImplemented;
  const norm: NotImplemented;
  const calcCovarMatrix: NotImplemented;
  const randu: NotImplemented;
  const randn: NotImplemented;
  const shuffle: NotImplemented;
  const transpose: NotImplemented;
  const determinant: NotImplemented;
  const trace: NotImplemented;
  const invert: NotImplemented;
  const gemm: NotImplemented;
  const cartToPolar: NotImplemented;
  const polarToCart: NotImplemented;
  const magnitude: NotImplemented;
  const solve: NotImplemented;
  const eigen: NotImplemented;
  const min: NotImplemented;
  const max: NotImplemented;
  const reduce: NotImplemented;
  const flip: NotImplemented;
  const copyMakeBorder: NotImplemented;
  const dct: NotImplemented;
  const idct: NotImplemented;
  const dft: NotImplemented;
  const idft: NotImplemented;
  const mulSpectrums: NotImplemented;
  const partition: NotImplemented;
  const kmeans: NotImplemented;
  const checkRange: NotImplemented;
  const completeSymm: NotImplemented;
  const fastFree: NotImplemented;
  const fastMalloc: NotImplemented;
  const fileStorageOpen: NotImplemented;
  const fileStorageRead: NotImplemented;
  const fileStorageRelease: NotImplemented;
  const fileStorageWrite: NotImplemented;
  const getOptimalDFTSize: NotImplemented;
  const getThreadNum: NotImplemented;
  const mulTransposed: NotImplemented;
  const patchNaNs: NotImplemented;
  const phase: NotImplemented;
  const rngGaussian: NotImplemented;
  const rngUniform: NotImplemented;
  const redirectError: NotImplemented;
  const repeat: NotImplemented;
  const svdBackSubst: NotImplemented;
  const svdCompute: NotImplemented;
  const svdSolveZ: NotImplemented;
  const setBreakOnError: NotImplemented;
  const setIdentity: NotImplemented;
  const setRNGSeed: NotImplemented;
  const setUseOptimized: NotImplemented;
  const theRNG: NotImplemented;
  const useOptimized: NotImplemented;
  // imgproc
  const blur: NotImplemented;
  const medianBlur: NotImplemented;
  const bilateralFilter: NotImplemented;
  const filter2D: NotImplemented;
  const boxFilter: NotImplemented;
  const sqrBoxFilter: NotImplemented;
  const sepFilter2D: NotImplemented;
  const warpAffine: NotImplemented;
  const warpPerspective: NotImplemented;
  const getRotationMatrix2D: NotImplemented;
  const getAffineTransform: NotImplemented;
  const getPerspectiveTransform: NotImplemented;
  const invertAffineTransform: NotImplemented;
  const remap: NotImplemented;
  const erode: NotImplemented;
  const dilate: NotImplemented;
  const morphologyEx: NotImplemented;
  const getStructuringElement: NotImplemented;
  const pyrDown: NotImplemented;
  const pyrUp: NotImplemented;
  const buildPyramid: NotImplemented;
  const findContours: NotImplemented;
  const drawContours: NotImplemented;
  const contourArea: NotImplemented;
  const arcLength: NotImplemented;
  const convexHull: NotImplemented;
  const convexityDefects: NotImplemented;
  const minAreaRect: NotImplemented;
  const minEnclosingCircle: NotImplemented;
  const minEnclosingTriangle: NotImplemented;
  const fitEllipse: NotImplemented;
  const fitLine: NotImplemented;
  const boundingRect: NotImplemented;
  const approxPolyDP: NotImplemented;
  const isContourConvex: NotImplemented;
  const calcHist: NotImplemented;
  const calcBackProject: NotImplemented;
  const compareHist: NotImplemented;
  const equalizeHist: NotImplemented;
  const claheCreate: NotImplemented;
  const matchTemplate: NotImplemented;
  const houghLines: NotImplemented;
  const houghLinesP: NotImplemented;
  const houghCircles: NotImplemented;
  const distanceTransform: NotImplemented;
  const distanceTransformWithLabels: NotImplemented;
  const watershed: NotImplemented;
  const grabCut: NotImplemented;
  const floodFill: NotImplemented;
  const line: NotImplemented;
  const rectangle: NotImplemented;
  const circle: NotImplemented;
  const ellipse: NotImplemented;
  const polylines: NotImplemented;
  const fillPoly: NotImplemented;
  const putText: NotImplemented;
  const canny: NotImplemented;
  const sobel: NotImplemented;
  const scharr: NotImplemented;
  const laplacian: NotImplemented;
  const accumulateWeighted: NotImplemented;
  const applyColorMap: NotImplemented;
  const arrowedLine: NotImplemented;
  const connectedComponents: NotImplemented;
  const connectedComponentsWithStats: NotImplemented;
  const convertMaps: NotImplemented;
  const cornerEigenValsAndVecs: NotImplemented;
  const cornerHarris: NotImplemented;
  const cornerMinEigenVal: NotImplemented;
  const createBackgroundSubtractorKNN: NotImplemented;
  const createBackgroundSubtractorMOG2: NotImplemented;
  const emd: NotImplemented;
  const getDerivKernels: NotImplemented;
  const getRectSubPix: NotImplemented;
  const goodFeaturesToTrack: NotImplemented;
  const huMoments: NotImplemented;
  const integralImage: NotImplemented;
  const linearPolar: NotImplemented;
  const logPolar: NotImplemented;
  const matchShapes: NotImplemented;
  const moments: NotImplemented;
  const morphGradient: NotImplemented;
  const pointPolygonTest: NotImplemented;
  const preCornerDetect: NotImplemented;
  const spatialGradient: NotImplemented;
  const subdiv2DCreate: NotImplemented;
  const subdiv2DGetTriangleList: NotImplemented;
  const subdiv2DGetVoronoiFacetList: NotImplemented;
  const subdiv2DInsert: NotImplemented;
  // imgcodecs
  const imdecode: NotImplemented;
  const imencode: NotImplemented;
  const haveImageReader: NotImplemented;
  const haveImageWriter: NotImplemented;
  const imcountPages: NotImplemented;
  const imreadMulti: NotImplemented;
  const imwriteMulti: NotImplemented;
  // objdetect
  const cascadeClassifierCreate: NotImplemented;
  const cascadeClassifierLoad: NotImplemented;
  const cascadeClassifierDetectMultiScale: NotImplemented;
  const cascadeClassifierDetectMultiScale2: NotImplemented;
  const cascadeClassifierDetectMultiScale3: NotImplemented;
  const cascadeClassifierEmpty: NotImplemented;
  const cascadeClassifierGetFeatureType: NotImplemented;
  const cascadeClassifierGetOriginalWindowSize: NotImplemented;
  const cascadeClassifierIsOldFormatCascade: NotImplemented;
  const hogDescriptorCreate: NotImplemented;
  const hogDescriptorSetSVMDetector: NotImplemented;
  const hogDescriptorGetDefaultPeopleDetector: NotImplemented;
  const hogDescriptorGetDaimlerPeopleDetector: NotImplemented;
  const hogDescriptorDetectMultiScale: NotImplemented;
  const hogDescriptorDetect: NotImplemented;
  const hogDescriptorCompute: NotImplemented;
  const hogDescriptorComputeGradient: NotImplemented;
  const qrCodeDetectorCreate: NotImplemented;
  const qrCodeDetectorDecode: NotImplemented;
  const qrCodeDetectorDetect: NotImplemented;
  const qrCodeDetectorDetectAndDecode: NotImplemented;
  const qrCodeDetectorSetEpsX: NotImplemented;
  const qrCodeDetectorSetEpsY: NotImplemented;
  const groupRectangles: NotImplemented;
  const groupRectanglesMeanshift: NotImplemented;
  // features2d
  const akazeCreate: NotImplemented;
  const akazeSetDescriptorChannels: NotImplemented;
  const akazeSetDescriptorSize: NotImplemented;
  const akazeSetDescriptorType: NotImplemented;
  const akazeSetDiffusivity: NotImplemented;
  const akazeSetNOctaveLayers: NotImplemented;
  const akazeSetNOctaves: NotImplemented;
  const akazeSetThreshold: NotImplemented;
  const bfMatcherCreate: NotImplemented;
  const bfMatcherIsCrossCheck: NotImplemented;
  const bfMatcherKnnMatch: NotImplemented;
  const bfMatcherMatch: NotImplemented;
  const bfMatcherRadiusMatch: NotImplemented;
  const briskCreate: NotImplemented;
  const briskCreateWithPattern: NotImplemented;
  const computeCorrespondEpilines: NotImplemented;
  const computeRecallPrecisionCurve: NotImplemented;
  const drawKeypoints: NotImplemented;
  const drawMatches: NotImplemented;
  const drawMatchesKnn: NotImplemented;
  const evaluateFeatureDetector: NotImplemented;
  const getRecall: NotImplemented;
  const keyPointConvert: NotImplemented;
  const keyPointOverlap: NotImplemented;
  const fastFeatureDetectorCreate: NotImplemented;
  const fastFeatureDetectorSetNonmaxSuppression: NotImplemented;
  const fastFeatureDetectorSetThreshold: NotImplemented;
  const fastFeatureDetectorSetType: NotImplemented;
  const feature2DCompute: NotImplemented;
  const feature2DDetect: NotImplemented;
  const feature2DDetectAndCompute: NotImplemented;
  const feature2DGetDefaultName: NotImplemented;
  const findFundamentalMat: NotImplemented;
  const findHomography: NotImplemented;
  const flannBasedMatcherCreate: NotImplemented;
  const flannBasedMatcherKnnMatch: NotImplemented;
  const flannBasedMatcherMatch: NotImplemented;
  const flannBasedMatcherRadiusMatch: NotImplemented;
  const mserCreate: NotImplemented;
  const mserDetectRegions: NotImplemented;
  const mserSetDelta: NotImplemented;
  const mserSetMaxArea: NotImplemented;
  const mserSetMaxVariation: NotImplemented;
  const mserSetMinArea: NotImplemented;
  const mserSetMinDiversity: NotImplemented;
  const orbCreate: NotImplemented;
  const orbSetEdgeThreshold: NotImplemented;
  const orbSetFastThreshold: NotImplemented;
  const orbSetFirstLevel: NotImplemented;
  const orbSetMaxFeatures: NotImplemented;
  const orbSetNLevels: NotImplemented;
  const orbSetPatchSize: NotImplemented;
  const orbSetScaleFactor: NotImplemented;
  const orbSetScoreType: NotImplemented;
  const orbSetWTA_K: NotImplemented;
  const siftCreate: NotImplemented;
  const siftSetContrastThreshold: NotImplemented;
  const siftSetEdgeThreshold: NotImplemented;
  const siftSetNFeatures: NotImplemented;
  const siftSetNOctaveLayers: NotImplemented;
  const siftSetSigma: NotImplemented;
  const simpleBlobDetectorCreate: NotImplemented;
  const simpleBlobDetectorSetParams: NotImplemented;
  // photo
  const fastnlmeansdenoising: NotImplemented;
  const fastnlmeansdenoisingcolored: NotImplemented;
  const fastnlmeansdenoisingmulti: NotImplemented;
  const fastnlmeansdenoisingcoloredmulti: NotImplemented;
  const edgepreservingfilter: NotImplemented;
  const detailenhance: NotImplemented;
  const stylizationfilter: NotImplemented;
  const pencilsketch: NotImplemented;
  const inpaint: NotImplemented;
  const fastinpaint: NotImplemented;
  const createcalibratedebevec: NotImplemented;
  const createcalibraterobertson: NotImplemented;
  const createmergedebevec: NotImplemented;
  const createmergemertens: NotImplemented;
  const createmergerobertson: NotImplemented;
  const createtonemapdrago: NotImplemented;
  const createtonemapdurand: NotImplemented;
  const createtonemapreinhard: NotImplemented;
  const createtonemapmantiuk: NotImplemented;
  const seamlessclone: NotImplemented;
  const colorchange: NotImplemented;
  const illuminationchange: NotImplemented;
  const textureflattening: NotImplemented;
  const createalignmtb: NotImplemented;
  const createsimplewb: NotImplemented;
  const creategrayworldwb: NotImplemented;
  const createlearningbasedwb: NotImplemented;
  const createbrief: NotImplemented;
  const clahe_apply: NotImplemented;
  const denoisetv2: NotImplemented;
  const denoisebayesian: NotImplemented;
  // calib3d
  const calibratecamera: NotImplemented;
  const calibratecameraextended: NotImplemented;
  const calibratehandeye: NotImplemented;
  const calibraterobotworldhandeye: NotImplemented;
  const findchessboardcorners: NotImplemented;
  const findchessboardcornerssb: NotImplemented;
  const drawchessboardcorners: NotImplemented;
  const find4quadcornersubpix: NotImplemented;
  const cornersubpix: NotImplemented;
  const stereocalibrate: NotImplemented;
  const stereorectify: NotImplemented;
  const stereorectifyuncalibrated: NotImplemented;
  const initcameramatrix2d: NotImplemented;
  const getoptimalnewcameramatrix: NotImplemented;
  const initundistortrectifymap: NotImplemented;
  const undistort: NotImplemented;
  const undistortpoints: NotImplemented;
  const stereobm_create: NotImplemented;
  const stereosgbm_create: NotImplemented;
  const stereomatcher_compute: NotImplemented;
  const validatedisparity: NotImplemented;
  const reprojectimageto3d: NotImplemented;
  const triangulatepoints: NotImplemented;
  const convertpointsfromhomogeneous: NotImplemented;
  const convertpointstohomogeneous: NotImplemented;
  const solvepnp: NotImplemented;
  const solvepnpransac: NotImplemented;
  const solvepnprefinelm: NotImplemented;
  const solvepnprefinevvs: NotImplemented;
  const solvepnpgeneric: NotImplemented;
  const solvep3p: NotImplemented;
  const estimateaffine2d: NotImplemented;
  const estimateaffine3d: NotImplemented;
  const estimateaffinepartial2d: NotImplemented;
  const projectpoints: NotImplemented;
  const rodrigues: NotImplemented;
  const composert: NotImplemented;
  const decomposeprojectionmatrix: NotImplemented;
  const matmulderiv: NotImplemented;
  const findessentialmat: NotImplemented;
  const recoverpose: NotImplemented;
  const findfundamentalmat: NotImplemented;
  const computecorrespondepilines: NotImplemented;
  const checkchessboard: NotImplemented;
  const calibrationmatrixvalues: NotImplemented;
  const fisheye_projectpoints: NotImplemented;
  const fisheye_distortpoints: NotImplemented;
  const fisheye_undistortpoints: NotImplemented;
  const fisheye_initundistortrectifymap: NotImplemented;
  const fisheye_undistortimage: NotImplemented;
  const fisheye_estimatenewcameramatrixforundistortrectify: NotImplemented;
  const fisheye_calibrate: NotImplemented;
  const fisheye_stereocalibrate: NotImplemented;
  const fisheye_stereorectify: NotImplemented;
  // flann
  const index_create: NotImplemented;
  const index_build: NotImplemented;
  const index_knnsearch: NotImplemented;
  const index_radiussearch: NotImplemented;
  const index_save: NotImplemented;
  const index_load: NotImplemented;
  const index_release: NotImplemented;
  const index_getdistance: NotImplemented;
  const index_getalgorithm: NotImplemented;
  const searchparams_create: NotImplemented;
  const searchparams_setchecks: NotImplemented;
  const searchparams_seteps: NotImplemented;
  const searchparams_setsorted: NotImplemented;
  const linearindexparams_create: NotImplemented;
  const kdtreeindexparams_create: NotImplemented;
  const kmeansindexparams_create: NotImplemented;
  const compositeindexparams_create: NotImplemented;
  const autotunedindexparams_create: NotImplemented;
  const savedindexparams_create: NotImplemented;
  // videoio
  const videocapture_create: NotImplemented;
  const videocapture_open: NotImplemented;
  const videocapture_openwithbackend: NotImplemented;
  const videocapture_isopened: NotImplemented;
  const videocapture_release: NotImplemented;
  const videocapture_grab: NotImplemented;
  const videocapture_retrieve: NotImplemented;
  const videocapture_read: NotImplemented;
  const videocapture_set: NotImplemented;
  const videocapture_get: NotImplemented;
  const videocapture_getbackendname: NotImplemented;
  const videocapture_setexceptionmode: NotImplemented;
  const videocapture_getexceptionmode: NotImplemented;
  const videowriter_create: NotImplemented;
  const videowriter_open: NotImplemented;
  const videowriter_isopened: NotImplemented;
  const videowriter_release: NotImplemented;
  const videowriter_write: NotImplemented;
  const videowriter_set: NotImplemented;
  const videowriter_get: NotImplemented;
  const videowriter_fourcc: NotImplemented;
  const videowriter_getbackendname: NotImplemented;
  const videocapture_getbackends: NotImplemented;
  const videocapture_getcamerabackends: NotImplemented;
  const videocapture_getstreambackends: NotImplemented;
  const getwriterbackends: NotImplemented;
  const getcapturebackends: NotImplemented;
  const getcameralist: NotImplemented;
  const getcameracount: NotImplemented;
  // gapi
  const gcomputation_create: NotImplemented;
  const gcomputation_apply: NotImplemented;
  const gcomputation_applywithargs: NotImplemented;
  const gcomputation_compile: NotImplemented;
  const gapiadd: NotImplemented;
  const gapisubtract: NotImplemented;
  const gapimultiply: NotImplemented;
  const gapidivide: NotImplemented;
  const gapiresize: NotImplemented;
  const gapifilter2d: NotImplemented;
  const gapiblur: NotImplemented;
  const gapicvtcolor: NotImplemented;
  const gapicpu: NotImplemented;
  const gapiocl: NotImplemented;
  const gapiie: NotImplemented;
  const gstreamingcompile: NotImplemented;
  const gstreamingapply: NotImplemented;
  // </placeholders>
}

export = velmora;
