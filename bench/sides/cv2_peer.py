#!/usr/bin/env python3
"""Python's cv2 side of the benchmark: the same library calls on the same pictures.

Usage: cv2_peer.py <image-dir>, then one command per line on stdin:
  threads <n|default>     sets the library's thread count
  <op>:<W>x<H> <calls>    times one batch of <calls> calls that make a new result each, and,
                          for the pixel operations, one that writes into a destination
                          reused (OpenCV's dst argument); prints
                          {"new_ns": ..., "dst_ns": ... or null}, nanoseconds per call
"""
import json
import os
import sys
import time

os.environ.setdefault("OPENCV_LOG_LEVEL", "ERROR")
import cv2  # noqa: E402
import numpy as np  # noqa: E402


def picture(width, height):
    """The benchmark's test picture, byte for byte the one bench/images.js makes."""
    y, x = np.mgrid[0:height, 0:width]
    return np.stack([(x + 2 * y + 40 * c + ((x * y) >> 6)) & 255 for c in range(3)], axis=-1).astype(np.uint8)


def pixel_operations(width, height):
    half = (width // 2, height // 2)
    return {
        "gaussianBlur 3x3": lambda img, dst=None: cv2.GaussianBlur(img, (3, 3), 0, dst=dst),
        "gaussianBlur 5x5 s1.5": lambda img, dst=None: cv2.GaussianBlur(img, (5, 5), 1.5, dst=dst),
        "resize half linear": lambda img, dst=None: cv2.resize(img, half, dst=dst, interpolation=cv2.INTER_LINEAR),
        "resize half area": lambda img, dst=None: cv2.resize(img, half, dst=dst, interpolation=cv2.INTER_AREA),
        "cvtColor BGR2GRAY": lambda img, dst=None: cv2.cvtColor(img, cv2.COLOR_BGR2GRAY, dst=dst),
        "cvtColor BGR2RGB": lambda img, dst=None: cv2.cvtColor(img, cv2.COLOR_BGR2RGB, dst=dst),
    }


def file_operations(directory, width, height):
    stem = os.path.join(directory, f"{width}x{height}")
    return {
        "imread png": lambda img: cv2.imread(stem + ".png"),
        "imread jpeg": lambda img: cv2.imread(stem + ".jpg"),
        "imwrite png": lambda img: cv2.imwrite(stem + "-cv2.png", img),
        "imwrite jpeg": lambda img: cv2.imwrite(stem + "-cv2.jpg", img),
    }


def batch_ns(calls, run):
    """Nanoseconds per call over one batch, after a few untimed calls."""
    for _ in range(min(calls, 5)):
        run()
    start = time.perf_counter_ns()
    for _ in range(calls):
        run()
    return (time.perf_counter_ns() - start) / calls


def main():
    directory = sys.argv[1]
    default_threads = cv2.getNumThreads()
    pictures = {}
    for line in sys.stdin:
        line = line.strip()
        if line.startswith("threads "):
            count = line.split(" ", 1)[1]
            cv2.setNumThreads(default_threads if count == "default" else int(count))
            print("{}", flush=True)
            continue
        command, calls = line.rsplit(" ", 1)
        op, size = command.rsplit(":", 1)
        width, height = (int(side) for side in size.split("x"))
        calls = int(calls)
        img = pictures.setdefault(size, picture(width, height))
        pixel = pixel_operations(width, height)
        if op in pixel:
            run = pixel[op]
            dst = run(img)
            # The new results first, then into the destination, as Velmora's side times them.
            answer = {"new_ns": batch_ns(calls, lambda: run(img)), "dst_ns": batch_ns(calls, lambda: run(img, dst))}
        else:
            run = file_operations(directory, width, height)[op]
            answer = {"new_ns": batch_ns(calls, lambda: run(img)), "dst_ns": None}
        print(json.dumps(answer), flush=True)


if __name__ == "__main__":
    main()
