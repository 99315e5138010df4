# cv2's answer for each file named on stdin (one path a line) and each read flag of argv[1]
# (JSON): one JSON line per file, a list with, per flag, "<rows>x<cols>x<channels> <depth>
# <sha256 of the pixels>", "None" for a file the library refuses, or "! <message>" for an
# exception.
import hashlib, json, sys
import cv2, numpy as np

DEPTHS = {'uint8': 0, 'int8': 1, 'uint16': 2, 'int16': 3, 'int32': 4, 'float32': 5, 'float64': 6, 'float16': 7}
flags = json.loads(sys.argv[1])


def answer(data, flag):
    try:
        image = cv2.imdecode(data, flag)
    except cv2.error as error:
        return '! ' + str(error).strip().splitlines()[-1]
    if image is None:
        return 'None'
    channels = 1 if image.ndim == 2 else image.shape[2]
    pixels = hashlib.sha256(np.ascontiguousarray(image).tobytes()).hexdigest()
    return '%dx%dx%d %d %s' % (image.shape[0], image.shape[1], channels, DEPTHS[str(image.dtype)], pixels)


for line in sys.stdin:
    data = np.fromfile(line.rstrip('\n'), np.uint8)
    print(json.dumps([answer(data, flag) for flag in flags]), flush=True)
