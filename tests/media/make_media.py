"""Makes the media files the real-player tests and benchmarks play: tagged FLAC tones and PNGs.

Tones come from sox and their tags from metaflac (16-bit straight from sox: mpv does not play a
32-bit WAV converted with flac). A PNG is written by hand so that its exact bytes are known.
"""
import struct
import subprocess
import zlib


def make_track(path, title, artist, album, seconds=30, frequency=440):
    """Writes a stereo 16-bit 44.1 kHz FLAC sine tone with TITLE, ARTIST and ALBUM tags."""
    subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path,
                    "synth", str(seconds), "sine", str(frequency)], check=True, timeout=60)
    subprocess.run(["metaflac", "--remove-all-tags", f"--set-tag=TITLE={title}",
                    f"--set-tag=ARTIST={artist}", f"--set-tag=ALBUM={album}", path],
                   check=True, timeout=30)


def png_bytes(width=16, height=16, seed=0, noise=False):
    """A valid RGB PNG. With `noise` the pixels barely compress, so the file stays near
    width*height*3 bytes (for artwork of a chosen size)."""
    if noise:
        state = seed or 1
        pixels = bytearray()
        for _ in range(width * height * 3):
            state = (state * 1103515245 + 12345) & 0x7FFFFFFF
            pixels.append(state >> 23)
        rows = b"".join(b"\x00" + bytes(pixels[y * width * 3:(y + 1) * width * 3])
                        for y in range(height))
    else:
        rows = b"".join(
            b"\x00" + b"".join(bytes([(x * 16 + seed) % 256, (y * 16) % 256, 128])
                               for x in range(width))
            for y in range(height))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def write_png(path, **kwargs):
    """Writes `png_bytes(**kwargs)` to `path` and returns the bytes."""
    data = png_bytes(**kwargs)
    with open(path, "wb") as f:
        f.write(data)
    return data
