#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets under fuzz/corpus/ from the
committed test fixtures: the real APKs as they are and re-packed with every
item stored (so that mutations reach the manifest and signature bytes
directly), the real manifests and signature files, and small hand-made cloud
replies and base64 texts. Run from anywhere; it rewrites only corpus/."""
import base64
import hashlib
import os
import struct
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
REAL = os.path.join(ROOT, "tests", "fixtures", "real")
CERT = os.path.join(ROOT, "tests", "fixtures", "cert")


def out(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def stored_copy(apk):
    src = zipfile.ZipFile(apk)
    import io
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_STORED) as dst:
        for info in src.infolist():
            dst.writestr(info.filename, src.read(info.filename))
    return buf.getvalue()


def apks():
    for name in sorted(os.listdir(REAL)):
        if name.endswith(".apk"):
            yield name[:-4], os.path.join(REAL, name)


# Replies: status, list head, entries {key, level, aux, description, bits}.
def be32(v):
    return struct.pack(">I", v & 0xFFFFFFFF)


def tl_int(v):
    return b"\x02" + be32(v)


def tl_str(b):
    return b"\x04" + be32(len(b)) + b


def tl_head(n):
    return b"\x05" + be32(n)


def entry(key, level, aux, descr, bits):
    body = tl_str(key) + tl_int(level) + tl_int(aux) + tl_str(descr) + tl_int(bits)
    return tl_head(len(body)) + body


def reply(entries, status=0, head=None):
    body = b"".join(entries)
    return tl_int(status) + tl_head(len(body) if head is None else head) + body


def descr(text):
    return base64.b64encode(('{"descr":"%s"}' % text).encode("utf-8"))


def main():
    for name, path in apks():
        data = read(path)
        for target in ("scan", "zip", "android_zip"):
            out(target, name + ".apk", data)
            out(target, name + "-stored.apk", stored_copy(path))

    # The npm packages as they are (two of them only Android's reading
    # reads) and their manifests, one with a UTF-8 pool.
    npm = os.path.join(REAL, "npm")
    for name in sorted(os.listdir(npm)):
        if name.endswith(".apk"):
            for target in ("scan", "android_zip"):
                out(target, "npm-" + name, read(os.path.join(npm, name)))
        if name in ("unlock.axml", "unlock-utf8.axml"):
            out("android_xml", "npm-" + name, read(os.path.join(npm, name)))

    # Packages signed only in the APK Signing Block: the scan's records
    # come from the block's signers (a rotated v3 key, two v2 signers).
    for name in ("v3-rotated.apk", "two-v2.apk"):
        out("scan", "block-" + name, read(os.path.join(REAL, "block", name)))

    # The resource tables of the packages that carry one: aapt's dense
    # UTF-16 tables, aapt2's sparse UTF-8 one, a split's.
    summary = os.path.join(ROOT, "tests", "fixtures", "summary")
    for folder, prefix in ((summary, ""), (npm, "npm-")):
        for name in sorted(os.listdir(folder)):
            if name.endswith(".apk") and not name.endswith("-timestamp.apk") and not name.endswith("-utf8.apk"):
                with zipfile.ZipFile(os.path.join(folder, name)) as z:
                    if "resources.arsc" in z.namelist():
                        out("resource_table", prefix + name[:-4] + ".arsc", z.read("resources.arsc"))

    for name in sorted(os.listdir(os.path.join(REAL, "manifests"))):
        if name.endswith(".axml"):
            for target in ("axml", "android_xml"):
                out(target, name, read(os.path.join(REAL, "manifests", name)))

    for folder in (os.path.join(REAL, "sig"), CERT):
        for name in sorted(os.listdir(folder)):
            if name.split(".")[-1] in ("RSA", "DSA", "EC", "p7b", "p7s", "p7m"):
                out("cert", name, read(os.path.join(folder, name)))

    k1 = b"0123456789abcdef0123456789abcdef"
    k2 = b"fedcba9876543210fedcba9876543210"
    replies = {
        "empty-list": reply([]),
        "status-1": reply([], status=1),
        "one": reply([entry(k1, 3, 0, descr("test"), 0x5)]),
        "two-keys": reply([entry(k2, 1, 7, descr("abc"), 0x800000), entry(k1, 2, 0, b"", 1)]),
        "repeated-key": reply([entry(k1, 4, 0, descr("first"), 2), entry(k1, 5, 0, descr("second"), 3)]),
        "short-key": reply([entry(b"k", 9, 9, descr("\u6076\u610f\u6728\u9a6c"), 0x40000)]),
        "long-description": reply([entry(k1, 1, 0, descr("x" * 255), 1), entry(k2, 1, 0, descr("y" * 256), 1)]),
        "head-short": reply([entry(k1, 1, 0, descr("a"), 1), entry(k2, 2, 0, descr("b"), 2)], head=10),
    }
    for name, data in sorted(replies.items()):
        out("reply", name, data)
        out("reply", name + ".z", zlib.compress(data))

    texts = {
        "test": descr("test"),
        "chinese": descr("\u81ea\u52a8\u6dfb\u52a0\u4e66\u7b7e"),
        "lines": b"eyJkZXNjciI6\r\nInRlc3Qi fQ==",
        "padding": b"QQ==QUI=QUJD",
        "nul": b"QUJD\x00QUJD",
    }
    for name, data in sorted(texts.items()):
        out("base64", name, data)


    signing_seeds()
    split_seeds()


def signing_seeds():
    """signing_block: the APK Signing Blocks of the signing fixtures as stored
    (an even first byte: the input is the block), and their pairs alone
    behind a 0x01 (wrapped in agreeing sizes); jar_manifest: each fixture's
    MANIFEST.MF, a zero byte, and its .SF."""
    folder = os.path.join(ROOT, "tests", "fixtures", "signing")
    for name in ["v1v2v3", "v2only", "rotated", "dsa", "ec", "two-signers", "jarsigner"]:
        data = read(os.path.join(folder, name + ".apk"))
        at = data.rfind(b"PK\x05\x06")
        cd_offset = struct.unpack_from("<I", data, at + 16)[0]
        if data[cd_offset - 16:cd_offset] == b"APK Sig Block 42":
            size = struct.unpack_from("<Q", data, cd_offset - 24)[0]
            block = data[cd_offset - size - 8:cd_offset]
            out("signing_block", name, block)
            out("signing_block", name + "-pairs", b"\x01" + block[8:-24])
        apk = zipfile.ZipFile(os.path.join(folder, name + ".apk"))
        sf = [n for n in apk.namelist() if n.startswith("META-INF/") and n.endswith(".SF")]
        if sf:
            out("jar_manifest", name, apk.read("META-INF/MANIFEST.MF") + b"\0" + apk.read(sf[0]))


def split_seeds():
    """idsig: the v4 signatures of the split fixtures (one and two tree
    levels); signing_block: blocks with a source stamp (one with a lineage, one
    of the first version); split_container:
    the containers of every format and two sets Android refuses."""
    containers = os.path.join(ROOT, "tests", "fixtures", "splits")
    for name in ["app.apks", "app.xapk", "app.apkm", "twosame.zip", "mislabeled.xapk"]:
        out("split_container", name, read(os.path.join(containers, name)))
    folder = os.path.join(containers, "apk")
    for name in ["base", "big"]:
        out("idsig", name, read(os.path.join(folder, name + ".apk.idsig")))
    for apk, seed in [("base", "stamp"), ("stamp-lineage", "stamp-lineage"), ("stamp-v1", "stamp-v1")]:
        data = read(os.path.join(folder, apk + ".apk"))
        at = data.rfind(b"PK\x05\x06")
        cd_offset = struct.unpack_from("<I", data, at + 16)[0]
        size = struct.unpack_from("<Q", data, cd_offset - 24)[0]
        block = data[cd_offset - size - 8:cd_offset]
        out("signing_block", seed, block)
        out("signing_block", seed + "-pairs", b"\x01" + block[8:-24])


if __name__ == "__main__":
    main()
