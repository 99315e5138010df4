'use strict';
// velmora/errors: the fixed texts of Velmora's errors under English names, and kindOf(error),
// which says what kind of failure an error is. The errors themselves are plain Error and
// TypeError objects without a `code`; nothing here loads the addon.
//   const { messages, kindOf } = require('velmora/errors');

const messages = Object.freeze({
  // Made by scripts/generate-errors.js from the addon's own list; edit that list instead.
  // <messages>
  LIBRARY_PREFIX: 'OpenCV 错误: ',
  STANDARD_PREFIX: '错误: ',
  UNKNOWN: '发生未知错误',
  OUT_OF_MEMORY: '错误: std::bad_alloc',
  EXPECT_NUMBER: '期望数字参数',
  EXPECT_STRING: '期望字符串参数',
  EXPECT_STRING_AND_MAT: '期望字符串和 Mat 对象参数',
  EXPECT_MAT_SIZE_NUMBER: '期望 Mat 对象、Size 对象和数字参数',
  EXPECT_MAT_SIZE: '期望 Mat 对象和 Size 对象参数',
  EXPECT_MAT_NUMBER: '期望 Mat 对象和数字参数',
  EXPECT_BYTES: '期望 Buffer、TypedArray 或 DataView 参数',
  EXPECT_ENCODER_PARAMS: '期望由整数键和值交替组成的偶数长度数组参数',
  EXPECT_OPTIONS: '期望选项对象参数',
  EXPECT_SHRINK_ON_LOAD: '期望 shrinkOnLoad 为布尔值',
  EXPECT_LIMIT_INPUT_PIXELS: '期望 limitInputPixels 为非负整数或布尔值',
  EXPECT_MAT_OBJECT: '错误: 期望 Mat 对象',
  EXPECT_POINT_OBJECT: '错误: 期望 Point 对象',
  EXPECT_RECT_OBJECT: '错误: 期望 Rect 对象',
  EXPECT_SIZE_OBJECT: '错误: 期望 Size 对象',
  EXPECT_SCALAR: '错误: 期望 Scalar 数组或数字',
  EXPECT_POINT_ARRAY: '错误: 期望 Point2f 数组',
  EXPECT_RECT_ARRAY: '错误: 期望 Rect 数组',
  CANNOT_READ_IMAGE: '无法读取图像: ',
  CANNOT_DECODE_IMAGE: '无法解码图像',
  CANNOT_ENCODE_IMAGE: '无法编码图像: ',
  INPUT_PIXELS_OVER_LIMIT: '图像像素数超出限制',
  THREADS_NOT_SHARED: '无法设置线程数: 进程中另一份 Velmora 与本份共用 OpenCV 却不共用其锁',
  CHAIN_STARTED: '链已开始运行，不能再添加步骤',
  CHAIN_EMPTY: '链中没有步骤',
  CANCELLED: '操作已取消',
  NOT_IMPLEMENTED: ' 函数尚未实现',
  NUMBER_EXPECTED: 'A number was expected',
  INVALID_ARGUMENT: 'Invalid argument',
  // </messages>
});

// In the order kindOf tries them.
const KINDS = Object.freeze(['argument', 'not-an-image', 'too-large', 'encode-failed', 'conflict', 'cancelled', 'out-of-memory', 'library', 'not-implemented', 'internal']);

const ARGUMENT = new Set(Object.entries(messages).filter(([name]) => name.startsWith('EXPECT_')).map(([, text]) => text));
// A chain used out of order is a mistake of the caller's, as a wrong argument is.
ARGUMENT.add(messages.NUMBER_EXPECTED).add(messages.INVALID_ARGUMENT).add(messages.CHAIN_STARTED).add(messages.CHAIN_EMPTY);
// OpenCV's own code for a failed allocation, as its message spells it.
const LIBRARY_OUT_OF_MEMORY = /\(-4:Insufficient memory\)/;

function kindOf(error) {
  const message = error instanceof Error ? error.message : undefined;
  if (typeof message !== 'string') return null;
  if (ARGUMENT.has(message)) return 'argument';
  if (message.startsWith(messages.CANNOT_READ_IMAGE) || message === messages.CANNOT_DECODE_IMAGE) return 'not-an-image';
  if (message === messages.INPUT_PIXELS_OVER_LIMIT) return 'too-large';
  if (message.startsWith(messages.CANNOT_ENCODE_IMAGE)) return 'encode-failed';
  if (message === messages.THREADS_NOT_SHARED) return 'conflict';
  if (message === messages.CANCELLED) return 'cancelled';
  if (message === messages.OUT_OF_MEMORY || error.code === 'ERR_BUFFER_TOO_LARGE') return 'out-of-memory';
  if (message.startsWith(messages.LIBRARY_PREFIX)) return LIBRARY_OUT_OF_MEMORY.test(message) ? 'out-of-memory' : 'library';
  if (message.endsWith(messages.NOT_IMPLEMENTED)) return 'not-implemented';
  if (message.startsWith(messages.STANDARD_PREFIX) || message === messages.UNKNOWN) return 'internal';
  return null;
}

module.exports = { messages, KINDS, kindOf };
