#!/usr/bin/env python3
"""How many members each tool brings back from damaged ZIP archives.

    python3 bench/recovery.py [BUILD_BIN]

Builds one archive with Info-ZIP zip, damages copies of it in the ways a
repair must not make worse (data zeroed behind a matching CRC, a stored size
too large, a cut inside a header, a run of repeated signatures, a cut near
the end, a lost central directory), and counts for each tool the members
whose name and bytes come back exactly: fvn (its output extracted by
unzip), zip -FF (its output extracted by unzip), 7zz x, bsdtar -x and
Python's zipfile. Every program runs under a timeout, with its output
discarded and a file-size limit, and zip -FF gets no standard input (it
asks questions otherwise).
"""
import os
import random
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "bin")
TIMEOUT = 120
FILE_LIMIT = 256 << 20  # bytes any one program may write to a file


def limit():
    resource.setrlimit(resource.RLIMIT_FSIZE, (FILE_LIMIT, FILE_LIMIT))


def run(argv, cwd=None):
    try:
        return subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=TIMEOUT, preexec_fn=limit).returncode
    except subprocess.TimeoutExpired:
        return 124


def make_source(work):
    rnd = random.Random(7)
    files = {}
    src = os.path.join(work, "in")
    os.makedirs(src)
    for i in range(8):
        if i % 2:
            data = bytes(rnd.getrandbits(8) for _ in range(3000 + 1000 * i))
            name = "bin%d.dat" % i
        else:
            data = "".join("%d line of member %d, some text to compress\n" % (k, i)
                           for k in range(400 + 200 * i)).encode()
            name = "text%d.txt" % i
        with open(os.path.join(src, name), "wb") as f:
            f.write(data)
        files[name] = data
    names = sorted(files)
    for archive, args in (("deflate.zip", []), ("stored.zip", ["-0"])):
        subprocess.run(["zip", "-q"] + args + [os.path.join(work, archive)] + names, cwd=src, check=True,
                       stdin=subprocess.DEVNULL, timeout=TIMEOUT)
    return files


def locals_of(b):
    out, p = [], b.find(b"PK\x03\x04")
    while p >= 0:
        out.append(p)
        p = b.find(b"PK\x03\x04", p + 1)
    return out


def data_start(b, h):
    n, e = struct.unpack_from("<HH", b, h + 26)
    return h + 30 + n + e


def damaged_set(work):
    deflate = open(os.path.join(work, "deflate.zip"), "rb").read()
    stored = open(os.path.join(work, "stored.zip"), "rb").read()
    dl, sl = locals_of(deflate), locals_of(stored)
    cd = deflate.find(b"PK\x01\x02")
    cases = {}
    b = bytearray(deflate)  # 512 zero bytes in the middle of the third member's data
    mid = (data_start(deflate, dl[2]) + dl[3]) // 2
    b[mid:mid + 512] = bytes(512)
    cases["zeroed block"] = bytes(b)
    b = bytearray(stored)  # first member's stored size 200 bytes too large
    struct.pack_into("<I", b, sl[0] + 18, struct.unpack_from("<I", b, sl[0] + 18)[0] + 200)
    cases["oversize stored size"] = bytes(b)
    cases["cut inside a header"] = deflate[:dl[2] + 12] + deflate[dl[2] + 19:]
    cases["repeated signatures"] = deflate[:dl[4]] + b"PK\x03\x04" * (1 << 19) + deflate[dl[4]:]
    cases["cut near the end"] = deflate[:(dl[-1] + cd) // 2]
    cases["central directory lost"] = deflate[:cd]
    return cases


def survivors(folder, files):
    n = 0
    for name, data in files.items():
        p = os.path.join(folder, name)
        if os.path.isfile(p) and open(p, "rb").read() == data:
            n += 1
    return n


def python_extract(archive, out):
    code = ("import sys, zipfile, os\n"
            "try:\n"
            "    z = zipfile.ZipFile(sys.argv[1])\n"
            "except Exception:\n"
            "    sys.exit(1)\n"
            "for i in z.infolist():\n"
            "    try:\n"
            "        d = z.read(i)\n"
            "    except Exception:\n"
            "        continue\n"
            "    p = os.path.join(sys.argv[2], os.path.basename(i.filename))\n"
            "    open(p, 'wb').write(d)\n")
    run([sys.executable, "-c", code, archive, out])


def tools(work):
    def fvn(src, out):
        fixed = os.path.join(work, "fvn_fixed.zip")
        run([os.path.join(BIN, "fvn"), "-y", "-q", src, fixed])
        run(["unzip", "-qq", "-o", fixed, "-d", out])
        os.remove(fixed) if os.path.exists(fixed) else None

    def zipff(src, out):
        fixed = os.path.join(work, "ff_fixed.zip")
        run(["zip", "-FF", src, "--out", fixed])
        run(["unzip", "-qq", "-o", fixed, "-d", out])
        os.remove(fixed) if os.path.exists(fixed) else None

    return [("fvn", fvn), ("zip -FF", zipff),
            ("7zz x", lambda s, o: run(["7zz", "x", "-y", "-bd", "-p-", "-o" + o, s])),
            ("bsdtar -x", lambda s, o: run(["bsdtar", "-xf", s, "-C", o])),
            ("python zipfile", python_extract)]


def main():
    for t in ("zip", "unzip", "7zz", "bsdtar"):
        if shutil.which(t) is None:
            sys.exit("missing %s: run scripts/install-deps.sh" % t)
    if not os.access(os.path.join(BIN, "fvn"), os.X_OK):
        sys.exit("build first: cmake --build --preset default")
    work = tempfile.mkdtemp(prefix="qm-recovery.")
    try:
        files = make_source(work)
        cases = damaged_set(work)
        kit = tools(work)
        print("%-24s %7s" % ("damage (%d members)" % len(files), "") + "".join("%16s" % n for n, _ in kit))
        totals = [0] * len(kit)
        for label, data in cases.items():
            src = os.path.join(work, "damaged.zip")
            open(src, "wb").write(data)
            row = []
            for k, (name, extract) in enumerate(kit):
                out = os.path.join(work, "out")
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                extract(src, out)
                n = survivors(out, files)
                totals[k] += n
                row.append(n)
            print("%-32s" % label + "".join("%16d" % n for n in row))
        print("%-32s" % "total" + "".join("%16d" % n for n in totals))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
