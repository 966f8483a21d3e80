#!/usr/bin/env python3
"""Rewrites a .tar.gz, .tar.xz or .zip so that its bytes depend on its
contents alone: entries sorted by name, every directory listed and 0755,
files 0755 where any execute bit is set and 0644 otherwise, owner and group 0,
every date the given time. In a .deb, whose inner archives CPack makes sorted
and with fixed modes, only the outer ar archive's member headers are set so.

    normalise_archive.py ARCHIVE SOURCE_DATE_EPOCH

CPack takes the order, modes and owners from the staging directory on disk,
so the builder's umask and the file system's directory order would show in
the archive otherwise.
"""

import gzip
import io
import lzma
import os
import sys
import tarfile
import time
import zipfile


def read_entries(path):
    """Returns {name: (kind, mode, data)}, kind being 'dir', 'file' or 'link'."""
    entries = {}
    if path.endswith(".zip"):
        with zipfile.ZipFile(path) as archive:
            for info in archive.infolist():
                name = info.filename.rstrip("/")
                mode = info.external_attr >> 16
                if info.is_dir():
                    entries[name] = ("dir", 0, b"")
                else:
                    entries[name] = ("file", mode, archive.read(info))
        return entries
    with tarfile.open(path) as archive:
        for member in archive.getmembers():
            name = member.name.rstrip("/")
            if name.startswith("./"):
                name = name[2:]
            if member.isdir():
                entries[name] = ("dir", 0, b"")
            elif member.issym():
                entries[name] = ("link", 0, member.linkname.encode())
            elif member.isfile():
                entries[name] = ("file", member.mode, archive.extractfile(member).read())
            else:
                sys.exit(f"{path}: {member.name} is neither a file, a directory nor a link")
    return entries


def with_parents(entries):
    """Adds an entry for every directory that holds one but is not listed."""
    for name in list(entries):
        parent = os.path.dirname(name)
        while parent and parent not in entries:
            entries[parent] = ("dir", 0, b"")
            parent = os.path.dirname(parent)
    return entries


def file_mode(mode):
    return 0o755 if mode & 0o111 else 0o644


def write_tar(entries, epoch):
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.GNU_FORMAT) as archive:
        for name in sorted(entries):
            kind, mode, data = entries[name]
            info = tarfile.TarInfo(name)
            info.uid = info.gid = 0
            info.uname = info.gname = "root"
            info.mtime = epoch
            if kind == "dir":
                info.type = tarfile.DIRTYPE
                info.mode = 0o755
                archive.addfile(info)
            elif kind == "link":
                info.type = tarfile.SYMTYPE
                info.mode = 0o777
                info.linkname = data.decode()
                archive.addfile(info)
            else:
                info.mode = file_mode(mode)
                info.size = len(data)
                archive.addfile(info, io.BytesIO(data))
    return buffer.getvalue()


def write_zip(entries, epoch, path):
    # A .zip's dates are local times with no zone, and start in 1980; the
    # time is written as UTC, whatever the builder's zone.
    date = time.gmtime(max(epoch, 315532800))[:6]
    with zipfile.ZipFile(path, "w") as archive:
        for name in sorted(entries):
            kind, mode, data = entries[name]
            if kind == "link":
                sys.exit(f"{path}: {name} is a link, which a .zip cannot hold")
            info = zipfile.ZipInfo(name + "/" if kind == "dir" else name, date)
            info.create_system = 3  # Unix, so that unzip applies the modes
            if kind == "dir":
                info.external_attr = (0o40755 << 16) | 0x10
                archive.writestr(info, b"")
            else:
                info.external_attr = (0o100000 | file_mode(mode)) << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                archive.writestr(info, data, compresslevel=9)


def normalise_deb(path, epoch):
    """Sets each ar member's date, owner, group and mode, in place."""
    with open(path, "r+b") as deb:
        data = bytearray(deb.read())
        if data[:8] != b"!<arch>\n":
            sys.exit(f"{path}: not an ar archive")
        offset = 8
        while offset < len(data):
            header = data[offset:offset + 60]
            size = int(header[48:58].decode().strip())
            fields = f"{epoch:<12}{0:<6}{0:<6}{100644:<8}".encode()
            data[offset + 16:offset + 48] = fields
            offset += 60 + size + (size % 2)
        deb.seek(0)
        deb.write(data)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: normalise_archive.py ARCHIVE SOURCE_DATE_EPOCH")
    path, epoch = sys.argv[1], int(sys.argv[2])
    if path.endswith(".deb"):
        normalise_deb(path, epoch)
        return
    entries = with_parents(read_entries(path))
    temporary = path + ".normalising"
    if path.endswith(".zip"):
        write_zip(entries, epoch, temporary)
    else:
        tar = write_tar(entries, epoch)
        with open(temporary, "wb") as out:
            if path.endswith(".tar.gz"):
                # No name and no time in the gzip header.
                with gzip.GzipFile(filename="", mode="wb", fileobj=out, compresslevel=9,
                                   mtime=0) as compressed:
                    compressed.write(tar)
            elif path.endswith(".tar.xz"):
                out.write(lzma.compress(tar, format=lzma.FORMAT_XZ, check=lzma.CHECK_CRC64))
            else:
                sys.exit(f"{path}: not a .tar.gz, .tar.xz or .zip")
    os.replace(temporary, path)


if __name__ == "__main__":
    main()
