#!/usr/bin/env python3
"""Deterministic benchmark data for bench/archive-bench.sh.

    gen-data.py ROOT mixed|many|big

mixed: about 1 GiB: 4 large random files, 400 medium files (64 KiB - 1 MiB,
       half random, half text), about 20,000 small files (0 - 8 KiB) in a
       nested tree with Japanese names.
many:  100,000 files of 1 KiB in 1,000 folders.
big:   one file of 2 GiB + 1 byte.

The same arguments always give the same names and bytes. A set that is
already complete (marker file ROOT/SET.done) is left as it is.
"""
import os
import random
import sys

CHUNK = 1 << 20
JAPANESE = ["書類", "写真", "メモ", "会議", "旅行", "家計簿", "日記", "資料", "報告", "設計",
            "秘密", "手紙", "音楽", "動画", "予定", "契約", "名簿", "請求書", "見積", "議事録"]


def random_bytes(rng, n):
    return rng.randbytes(n)


def text_bytes(rng, n):
    words = [w.encode() for w in JAPANESE] + [b"alpha", b"beta", b"gamma", b"delta", b"\n"]
    out = bytearray()
    while len(out) < n:
        out += rng.choice(words) + b" "
    return bytes(out[:n])


def write_file(path, size, rng, kind="random"):
    with open(path, "wb") as f:
        left = size
        while left > 0:
            n = min(left, CHUNK)
            f.write(random_bytes(rng, n) if kind == "random" else text_bytes(rng, n))
            left -= n


def gen_mixed(root):
    rng = random.Random(20261212)
    base = os.path.join(root, "mixed")
    os.makedirs(os.path.join(base, "大きな"), exist_ok=True)
    for i in range(4):
        write_file(os.path.join(base, "大きな", f"video-{i}.bin"), 200 * CHUNK + 12345 * i, rng)
    os.makedirs(os.path.join(base, "medium"), exist_ok=True)
    for i in range(400):
        size = rng.randint(64 * 1024, 1024 * 1024)
        kind = "random" if i % 2 == 0 else "text"
        sub = os.path.join(base, "medium", f"{JAPANESE[i % len(JAPANESE)]}-{i // 40}")
        os.makedirs(sub, exist_ok=True)
        write_file(os.path.join(sub, f"ファイル{i:03d}.dat"), size, rng, kind)
    count = 0
    for a in range(20):
        for b in range(20):
            folder = os.path.join(base, "small", f"{JAPANESE[a]}{a:02d}", f"{JAPANESE[b]}-{b:02d}")
            os.makedirs(folder, exist_ok=True)
            for c in range(50):
                size = rng.randint(0, 8192)
                with open(os.path.join(folder, f"{JAPANESE[(a + b + c) % len(JAPANESE)]}{c:02d}.txt"), "wb") as f:
                    f.write(random_bytes(rng, size) if c % 3 == 0 else text_bytes(rng, size))
                count += 1
    return base


def gen_many(root):
    base = os.path.join(root, "many")
    rng = random.Random(100000)
    block = random_bytes(rng, 1024 * 1000)
    for d in range(1000):
        folder = os.path.join(base, f"d{d:04d}")
        os.makedirs(folder, exist_ok=True)
        for f in range(100):
            i = (d * 100 + f) % 1000
            with open(os.path.join(folder, f"f{f:03d}.bin"), "wb") as out:
                # 1 KiB each; the first bytes carry the file number so no two files are equal
                out.write((d * 100 + f).to_bytes(4, "little") + block[i * 1024 + 4:(i + 1) * 1024])
    return base


def gen_big(root):
    base = os.path.join(root, "big")
    os.makedirs(base, exist_ok=True)
    rng = random.Random(2147483649)
    pattern = random_bytes(rng, 64 * CHUNK)
    size = (2 << 30) + 1
    with open(os.path.join(base, "two-gib-plus-one.bin"), "wb") as f:
        left = size
        index = 0
        while left > 0:
            n = min(left, len(pattern))
            # each 64 MiB stretch starts with its own number
            f.write(index.to_bytes(8, "little") + pattern[8:n] if n > 8 else pattern[:n])
            left -= n
            index += 1
    return base


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in ("mixed", "many", "big"):
        sys.exit(__doc__)
    root, name = sys.argv[1], sys.argv[2]
    os.makedirs(root, exist_ok=True)
    marker = os.path.join(root, name + ".done")
    if os.path.exists(marker):
        return
    {"mixed": gen_mixed, "many": gen_many, "big": gen_big}[name](root)
    open(marker, "w").close()


if __name__ == "__main__":
    main()
