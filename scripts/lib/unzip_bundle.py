"""Unpacks a zip made by zip_bundle.py (a release's Tolvin.zip) with each entry's permission bits.

Usage: unzip_bundle.py ZIP FOLDER   (FOLDER must exist; only folders and regular files, and
no path that is absolute or climbs out of FOLDER)
"""
import os
import stat
import sys
import zipfile


def main():
    source, target = sys.argv[1], os.path.realpath(sys.argv[2])
    with zipfile.ZipFile(source) as archive:
        for info in archive.infolist():
            mode = info.external_attr >> 16
            path = os.path.realpath(os.path.join(target, info.filename))
            if os.path.isabs(info.filename) or not path.startswith(target + os.sep):
                sys.exit("unzip_bundle.py: a path outside the folder: " + info.filename)
            if info.is_dir():
                os.makedirs(path, exist_ok=True)
            elif mode == 0 or stat.S_ISREG(mode):
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with archive.open(info) as r, open(path, "wb") as w:
                    while chunk := r.read(1 << 20):
                        w.write(chunk)
            else:
                sys.exit("unzip_bundle.py: neither a folder nor a file: " + info.filename)
            if mode:
                os.chmod(path, stat.S_IMODE(mode))


main()
