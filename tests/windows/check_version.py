#!/usr/bin/env python3
"""A Windows image's version resource, read as Windows reads it: the one
VERSIONINFO entry of the resource directory, its fixed part and its strings.
   check_version.py IMAGE VERSION
VERSION is MAJOR.MINOR.PATCH; the file type follows the name (.exe or .dll).
"""
import os
import struct
import sys

RT_VERSION = 16


def resource_directory(image):
    """The resource directory's RVA, and what turns an RVA into a file offset."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        raise ValueError("no PE signature")
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", image, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    rva, size = struct.unpack_from("<II", image, directories + 2 * 8)
    if size == 0:
        raise ValueError("no resource directory")
    table = optional + optional_size
    for k in range(sections):
        vsize, vaddr, rawsize, rawptr = struct.unpack_from("<8xIIII", image, table + 40 * k)
        if vaddr <= rva < vaddr + max(vsize, rawsize):
            return rva, rawptr - vaddr
    raise ValueError("the resource directory is in no section")


def version_data(image):
    """The language and bytes of the image's one version resource."""
    base, delta = resource_directory(image)

    def entries(offset):
        at = delta + base + offset
        names, ids = struct.unpack_from("<12xHH", image, at)
        for k in range(names + ids):
            ident, target = struct.unpack_from("<II", image, at + 16 + 8 * k)
            yield ident, target & 0x7FFFFFFF

    found = []
    for ident, offset in entries(0):
        if ident != RT_VERSION:
            continue
        for _, name_offset in entries(offset):
            for lang, data_offset in entries(name_offset):
                rva, size = struct.unpack_from("<II", image, delta + base + data_offset)
                found.append((lang, image[delta + rva:delta + rva + size]))
    if len(found) != 1:
        raise ValueError("%d version resources, not one" % len(found))
    return found[0]


def node(data, at):
    """One VS_VERSIONINFO-style node: (key, value bytes, text flag, children, end)."""
    length, value_length, text = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_end = at + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at + 6:key_end].decode("utf-16-le")
    value_at = (key_end + 2 + 3) & ~3
    value_size = value_length * 2 if text else value_length
    value = data[value_at:value_at + value_size]
    children = []
    child = (value_at + value_size + 3) & ~3
    while child < end:
        children.append(node(data, child))
        child = (children[-1][4] + 3) & ~3
    return key, value, text, children, end


def main():
    path, version = sys.argv[1], sys.argv[2]
    name = os.path.basename(path)
    major, minor, patch = (int(part) for part in version.split("."))
    failures = []
    with open(path, "rb") as f:
        try:
            lang, data = version_data(f.read())
        except (ValueError, struct.error) as error:
            print("FAILED: %s: %s" % (name, error))
            return 1
    key, fixed, _, children, _ = node(data, 0)
    if key != "VS_VERSION_INFO":
        failures.append("the root is %r" % key)
    (signature, _, file_ms, file_ls, product_ms, product_ls, _, _, file_os, file_type) = struct.unpack_from(
        "<10I", fixed)
    packed = ((major << 16) | minor, patch << 16)
    checks = [
        ("signature", signature, 0xFEEF04BD),
        ("file version", (file_ms, file_ls), packed),
        ("product version", (product_ms, product_ls), packed),
        ("file OS", file_os, 0x40004),
        ("file type", file_type, 2 if name.lower().endswith(".dll") else 1),
        ("resource language", lang, 0x409),
    ]
    strings = {}
    translation = None
    for key, value, _, tables, _ in children:
        if key == "StringFileInfo":
            for table_key, _, _, pairs, _ in tables:
                strings[table_key] = {k: v.decode("utf-16-le").rstrip("\0") for k, v, _, _, _ in pairs}
        elif key == "VarFileInfo":
            for var_key, var_value, _, _, _ in tables:
                if var_key == "Translation":
                    translation = "%04X%04X" % struct.unpack_from("<HH", var_value)
    checks.append(("string tables", sorted(strings), [translation]))
    table = strings.get(translation, {})
    for field, expected in (("FileVersion", version), ("ProductVersion", version),
                            ("OriginalFilename", name), ("ProductName", "qzmusic")):
        checks.append((field, table.get(field), expected))
    for field in ("FileDescription", "CompanyName", "LegalCopyright"):
        checks.append((field + " given", bool(table.get(field)), True))
    for what, got, expected in checks:
        if got != expected:
            failures.append("%s: %r, expected %r" % (what, got, expected))
    if failures:
        print("FAILED: %s's version resource:" % name)
        for failure in failures:
            print("  " + failure)
        return 1
    print("ok: %s carries version %s, \"%s\"" % (name, version, table["FileDescription"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
