#!/usr/bin/env python3
"""Checks the version resource of Windows programs: file version 2.1.0.23,
product version 2, one string table in U.S. English with code page 1252 that
names the product and describes the file, and the translation that says so.
Reads the PE file itself: its resource directory, then VS_VERSIONINFO."""
import struct
import sys

RT_VERSION = 16


def sections(pe):
    peoff = struct.unpack_from("<I", pe, 0x3C)[0]
    assert pe[peoff:peoff + 4] == b"PE\0\0", "not a PE file"
    count, optsize = struct.unpack_from("<H", pe, peoff + 6)[0], struct.unpack_from("<H", pe, peoff + 20)[0]
    opt = peoff + 24
    assert struct.unpack_from("<H", pe, opt)[0] == 0x20B, "not a 64-bit program"
    res_rva = struct.unpack_from("<I", pe, opt + 112 + 2 * 8)[0]  # data directory 2: resources
    table = opt + optsize
    rows = [struct.unpack_from("<8sIIII", pe, table + 40 * i) for i in range(count)]
    return res_rva, [(va, vsize, raw) for _, vsize, va, _, raw in rows]


def file_offset(rva, secs):
    for va, vsize, raw in secs:
        if va <= rva < va + vsize:
            return rva - va + raw
    raise ValueError("RVA %#x in no section" % rva)


def version_resource(pe):
    res_rva, secs = sections(pe)
    root = file_offset(res_rva, secs)

    def entries(directory):
        named, ids = struct.unpack_from("<HH", pe, directory + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", pe, directory + 16 + 8 * i)
            yield name, target

    found = []
    for kind, target in entries(root):
        if kind != RT_VERSION:
            continue
        for _, name_dir in entries(root + (target & 0x7FFFFFFF)):
            for lang, leaf in entries(root + (name_dir & 0x7FFFFFFF)):
                rva, size = struct.unpack_from("<II", pe, root + leaf)
                found.append((lang, pe[file_offset(rva, secs):file_offset(rva, secs) + size]))
    assert len(found) == 1, "%d version resources" % len(found)
    return found[0]


def blocks(data, start, end):
    """The children of a VS_VERSIONINFO-style block: (key, value bytes, children span)."""
    at = start
    while at < end:
        length, value_length, kind = struct.unpack_from("<HHH", data, at)
        key_end = data.index(b"\0\0", at + 6)
        while (key_end - (at + 6)) % 2:
            key_end = data.index(b"\0\0", key_end + 1)
        key = data[at + 6:key_end].decode("utf-16-le")
        value_at = (key_end + 2 + 3) & ~3
        value_size = value_length * (2 if kind == 1 else 1)
        yield key, data[value_at:value_at + value_size], ((value_at + value_size + 3) & ~3, at + length)
        at = (at + length + 3) & ~3


def check(path):
    lang, data = version_resource(open(path, "rb").read())
    (key, fixed, children), = blocks(data, 0, len(data))
    assert key == "VS_VERSION_INFO", key
    sig, _, fms, fls, pms, pls = struct.unpack_from("<IIIIII", fixed)
    assert sig == 0xFEEF04BD, "no VS_FIXEDFILEINFO"
    file_version = (fms >> 16, fms & 0xFFFF, fls >> 16, fls & 0xFFFF)
    product_version = (pms >> 16, pms & 0xFFFF, pls >> 16, pls & 0xFFFF)
    assert file_version == (2, 1, 0, 23), "file version %s" % (file_version,)
    assert product_version == (2, 0, 0, 0), "product version %s" % (product_version,)
    assert lang == 0x0409, "resource language %#x" % lang
    parts = {key: (value, span) for key, value, span in blocks(data, *children)}
    tables = list(blocks(data, *parts["StringFileInfo"][1]))
    assert [t[0] for t in tables] == ["040904E4"], "string tables %s" % [t[0] for t in tables]
    strings = {k: v.decode("utf-16-le").rstrip("\0") for k, v, _ in blocks(data, *tables[0][2])}
    assert strings.get("FileVersion") == "2.1.0.23", strings
    assert strings.get("ProductVersion") == "2", strings
    assert strings.get("ProductName") == "picboot", strings
    assert strings.get("FileDescription"), strings
    (tkey, translation, _), = blocks(data, *parts["VarFileInfo"][1])
    assert tkey == "Translation" and struct.unpack("<HH", translation) == (0x0409, 1252), translation
    return strings["FileDescription"]


failed = False
for program in sys.argv[1:]:
    try:
        print("  %s: %s" % (program.rsplit("/", 1)[-1], check(program)))
    except (AssertionError, ValueError, KeyError, struct.error) as e:
        print("  %s: %s" % (program, e))
        failed = True
sys.exit(1 if failed else 0)
