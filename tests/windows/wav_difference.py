#!/usr/bin/env python3
"""Prints the largest sample difference between two 32-bit float WAV files, in dB relative to the first
file's peak, and exits 1 when it is above the limit (default -120 dB) or the files differ in shape.
Standard library only: the files are the renderer's own output (WAVE_FORMAT_IEEE_FLOAT or EXTENSIBLE)."""
import array
import math
import struct
import sys


def read_float_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a WAV file")
    pos, channels, rate, bits, samples = 12, None, None, None, None
    while pos + 8 <= len(data):
        chunk, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if chunk == b"fmt ":
            _, channels, rate, _, _, bits = struct.unpack("<HHIIHH", body[:16])
        elif chunk == b"data":
            samples = array.array("f")
            samples.frombytes(body[: len(body) // 4 * 4])
            if sys.byteorder != "little":
                samples.byteswap()
        pos += 8 + size + (size & 1)
    if samples is None or bits != 32:
        raise ValueError(f"{path}: not a 32-bit float WAV file")
    return channels, rate, samples


def main():
    reference, other = sys.argv[1], sys.argv[2]
    limit = float(sys.argv[3]) if len(sys.argv) > 3 else -120.0
    a, b = read_float_wav(reference), read_float_wav(other)
    if a[:2] != b[:2] or len(a[2]) != len(b[2]):
        print(f"different shapes: {a[:2]} {len(a[2])} against {b[:2]} {len(b[2])}")
        return 1
    peak = max(abs(x) for x in a[2])
    worst = max(abs(x - y) for x, y in zip(a[2], b[2]))
    db = 20 * math.log10(worst / peak) if worst > 0 else -math.inf
    print(f"{len(a[2]) // a[0]} frames, {a[0]} channels at {a[1]} Hz: largest difference {worst:.3g} "
          f"= {db:.1f} dB re peak {peak:.3g} (limit {limit} dB)")
    return 0 if db <= limit else 1


if __name__ == "__main__":
    sys.exit(main())
