"""Zips a bundle folder with each entry's permission bits, the bundle as the top-level item.

Usage: zip_bundle.py BUNDLE ZIP
"""
import os
import stat
import sys
import zipfile


def main():
    bundle, target = sys.argv[1], sys.argv[2]
    parent = os.path.dirname(os.path.abspath(bundle))
    with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as archive:
        for folder, dirs, files in os.walk(bundle):
            dirs.sort()
            for name in [None] + sorted(files):
                path = folder if name is None else os.path.join(folder, name)
                mode = os.lstat(path).st_mode
                if not (stat.S_ISDIR(mode) or stat.S_ISREG(mode)):
                    sys.exit("zip_bundle.py: only folders and files may be bundled: " + path)
                inside = os.path.relpath(path, parent)
                if stat.S_ISDIR(mode):
                    inside += "/"
                info = zipfile.ZipInfo.from_file(path, inside)
                info.external_attr = (mode & 0xFFFF) << 16 | (0x10 if stat.S_ISDIR(mode) else 0)
                if stat.S_ISDIR(mode):
                    archive.writestr(info, b"")
                else:
                    info.compress_type = zipfile.ZIP_DEFLATED
                    with open(path, "rb") as f, archive.open(info, "w") as w:
                        while chunk := f.read(1 << 20):
                            w.write(chunk)


main()
