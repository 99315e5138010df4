# cv2's answers for each file named on stdin (one path a line) and each read flag of argv[1]
# (JSON): one JSON line per file, a list with, per flag, what cv2.imdecode gives for the
# file's bytes (a JPEG cut short before its end-of-image marker given one, as a file's
# reader gives it to the decoder and as Velmora's decodes of bytes do); when argv[2] is
# "read", also what cv2.imread gives for its path (the
# library's decoders may read a file otherwise than memory: libjpeg ends a file that is
# cut short with grey rows, while the memory reader stops); when it is "again", what
# cv2.imdecode gives for the bytes in four more decodes, each after memory full of a
# pattern was given back, so that pixels the library leaves unwritten show. Each is "<rows>x<cols>x<channels> <depth> <sha256 of the
# pixels>", "None" for a file the library refuses, or "! <message>" for an exception.
import hashlib, json, sys
import cv2, numpy as np

DEPTHS = {'uint8': 0, 'int8': 1, 'uint16': 2, 'int16': 3, 'int32': 4, 'float32': 5, 'float64': 6, 'float16': 7}
flags = json.loads(sys.argv[1])
mode = sys.argv[2]


def answer(decode):
    try:
        image = decode()
    except cv2.error as error:
        return '! ' + str(error).strip().splitlines()[-1]
    if image is None:
        return 'None'
    channels = 1 if image.ndim == 2 else image.shape[2]
    pixels = hashlib.sha256(np.ascontiguousarray(image).tobytes()).hexdigest()
    return '%dx%dx%d %d %s' % (image.shape[0], image.shape[1], channels, DEPTHS[str(image.dtype)], pixels)


def again(data, flag):
    seen = []
    for fill in (0x00, 0x5a, 0xa5, 0xff):
        np.full(1 << 24, fill, np.uint8)
        [np.full(size, fill, np.uint8) for size in (256, 4096, 65536, 1 << 20)]
        seen.append(answer(lambda: cv2.imdecode(data, flag)))
    return seen


def ended(data):
    jpeg = data.size >= 3 and bytes(data[:3]) == b'\xff\xd8\xff'
    return np.concatenate([data, np.array([0xff, 0xd9], np.uint8)]) if jpeg and bytes(data[-2:]) != b'\xff\xd9' else data


for line in sys.stdin:
    name = line.rstrip('\n')
    data = ended(np.fromfile(name, np.uint8))
    if mode == 'again':
        answers = [again(data, flag) for flag in flags]
    else:
        answers = [[answer(lambda: cv2.imdecode(data, flag))] + ([answer(lambda: cv2.imread(name, flag))] if mode == 'read' else []) for flag in flags]
    print(json.dumps(answers), flush=True)
