#!/usr/bin/env python3
"""Builds Ombrin's Linux release file: a gzip-compressed tar of an installed folder's contents.

    build_release.py --from INSTALLED_FOLDER --out FILE.tar.gz

The installed folder is the one that holds `ombrin`, `daemon/`, `web/`, `speech/` and `node/`
(`<prefix>/lib/ombrin` after `cmake --install`). Entries are stored relative to it, with their
permission bits, without owners; symbolic links are kept when they stay inside the folder, and any
other link, device, pipe or socket stops the build, since the application refuses to install such an
archive. `register(subparsers)` adds the same command as `release.py build`.
See README.md beside this file. Python 3 standard library only.
"""

import argparse
import gzip
import os
import stat
import sys
import tarfile


class BuildError(Exception):
    pass


def _inside(root, path):
    return path == root or path.startswith(root + os.sep)


def _entries(root):
    """Relative paths under root, folders before their contents, in a stable order."""
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        rel_folder = os.path.relpath(folder, root)
        for name in sorted(dirs + files):
            yield os.path.normpath(os.path.join(rel_folder, name))


def _check_link(root, rel, path):
    target = os.readlink(path)
    if os.path.isabs(target):
        raise BuildError(f"{rel} links to the absolute path {target}, which leaves the folder")
    # Read lexically, the way the installer checks it, and then as the file system resolves it.
    lexical = os.path.normpath(os.path.join(os.path.dirname(os.path.join(root, rel)), target))
    if not _inside(root, lexical) or not _inside(root, os.path.realpath(path)):
        raise BuildError(f"{rel} links to {target}, which leaves the folder")


def _tar_info(archive, root, rel):
    path = os.path.join(root, rel)
    mode = os.lstat(path).st_mode
    if not (stat.S_ISREG(mode) or stat.S_ISDIR(mode) or stat.S_ISLNK(mode)):
        raise BuildError(f"{rel} is a device, pipe or socket")
    if stat.S_ISLNK(mode):
        _check_link(root, rel, path)
    info = archive.gettarinfo(path, arcname=rel)
    info.mode &= 0o777  # set-id and sticky bits are never shipped
    info.uid = info.gid = 0
    info.uname = info.gname = ""
    return info


def build(source, out):
    root = os.path.realpath(source)
    if not os.path.isdir(root):
        raise BuildError(f"no installed folder at {source}")
    program = os.path.join(root, "ombrin")
    if os.path.islink(program) or not os.path.isfile(program) or not os.access(program, os.X_OK):
        raise BuildError(f"{source} does not hold an executable ombrin")
    out = os.path.abspath(out)
    if _inside(root, out):
        raise BuildError("the release file cannot be written inside the folder it packs")

    os.makedirs(os.path.dirname(out), exist_ok=True)
    temporary = out + ".tmp"
    try:
        # A zero time in the gzip header keeps two builds of the same folder byte-identical.
        with open(temporary, "wb") as raw, gzip.GzipFile(fileobj=raw, mode="wb", mtime=0) as zipped, \
                tarfile.open(fileobj=zipped, mode="w", format=tarfile.PAX_FORMAT) as archive:
            for rel in _entries(root):
                info = _tar_info(archive, root, rel)
                if info.isreg():
                    with open(os.path.join(root, rel), "rb") as f:
                        archive.addfile(info, f)
                else:
                    archive.addfile(info)
        os.replace(temporary, out)
    except BaseException:
        if os.path.exists(temporary):
            os.remove(temporary)
        raise
    return out


def _run(args):
    out = build(args.source, args.out)
    print(f"built {out}")


def add_arguments(parser):
    parser.add_argument("--from", dest="source", required=True, help="the installed folder (holding ombrin)")
    parser.add_argument("--out", required=True, help="the release file to write (.tar.gz)")
    parser.set_defaults(run=_run)


def register(subparsers):
    """Adds `build` to a tool's subcommands (release.py's `main()`)."""
    add_arguments(subparsers.add_parser("build", help="make the Linux release file from an installed folder"))


def main(argv=None):
    parser = argparse.ArgumentParser(description="Build Ombrin's Linux release file from an installed folder.")
    add_arguments(parser)
    args = parser.parse_args(argv)
    try:
        args.run(args)
    except (BuildError, OSError) as error:
        print(f"build_release: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
