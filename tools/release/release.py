#!/usr/bin/env python3
"""Ombrin's release tool: signs release files and publishes them into a folder laid out like the feed.

    release.py publish [--file FOLDER_RELEASE.tar.gz] [--appimage FILE.AppImage] --version VERSION
                       --key SECRET_KEY --out DIR [--notes TEXT | --notes-file PATH] [--base-url URL]
                       [--legacy]

See README.md beside this file. Python 3 standard library plus the `minisign` command.
"""

import argparse
import base64
import datetime
import json
import os
import re
import shutil
import subprocess
import sys
import urllib.parse

import build_release

# Where the feed folder is served; the application's default endpoints point below it.
DEFAULT_BASE_URL = "https://releases.quorvane.dev/ombrin"
# The platform keys of the two kinds of Linux release, as the application looks them up: an installed
# folder (no installer kind) asks for the plain key, an AppImage for its own, and neither is handed the
# other's file.
PLATFORM_KEY = "linux-x86_64"
APPIMAGE_PLATFORM_KEY = "linux-x86_64-appimage"
ELF_MAGIC = b"\x7fELF"

SEMVER = re.compile(
    r"^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)"
    r"(?:-((?:0|[1-9]\d*|\d*[A-Za-z-][0-9A-Za-z-]*)(?:\.(?:0|[1-9]\d*|\d*[A-Za-z-][0-9A-Za-z-]*))*))?"
    r"(?:\+([0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*))?$"
)


class ReleaseError(Exception):
    pass


def normalise_version(text):
    version = text.lstrip("v")
    if not SEMVER.match(version):
        raise ReleaseError(f"`{text}` is not a semantic version (like 1.2.3 or 1.2.3-rc.1)")
    return version


def rfc3339_now():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def sign(minisign, key, file, signature_path, version, legacy):
    command = [minisign, "-S", "-s", key, "-m", file, "-x", signature_path, "-t", f"version:{version}"]
    if legacy:
        command.append("-l")
    # Standard input stays the terminal's so that minisign can ask for the key's password.
    result = subprocess.run(command, stdout=subprocess.DEVNULL)
    if result.returncode != 0:
        raise ReleaseError(f"minisign failed with status {result.returncode}")


def write_json(path, value):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="utf-8") as out:
        json.dump(value, out, indent=2, ensure_ascii=False)
        out.write("\n")
    os.replace(temporary, path)


def is_elf(path):
    with open(path, "rb") as f:
        return f.read(len(ELF_MAGIC)) == ELF_MAGIC


def release_files(args):
    """(platform key, file) for each kind given; refuses a file given as the other kind."""
    files = []
    if args.file is not None:
        if not os.path.isfile(args.file):
            raise ReleaseError(f"no release file at {args.file}")
        # An installed folder would be handed the AppImage and fail to install it.
        if is_elf(args.file):
            raise ReleaseError(f"{args.file} is an executable, not a folder release: "
                               "publish an AppImage with --appimage")
        files.append((PLATFORM_KEY, args.file))
    if args.appimage is not None:
        if not os.path.isfile(args.appimage):
            raise ReleaseError(f"no AppImage at {args.appimage}")
        if not is_elf(args.appimage):
            raise ReleaseError(f"{args.appimage} is not an AppImage (no ELF executable): "
                               "publish a folder release with --file")
        files.append((APPIMAGE_PLATFORM_KEY, args.appimage))
    if not files:
        raise ReleaseError("nothing to publish: give --file, --appimage or both")
    names = [os.path.basename(path) for _, path in files]
    if len(set(names)) != len(names):
        raise ReleaseError(f"the folder release and the AppImage share the name {names[0]}")
    return files


def publish(args):
    version = normalise_version(args.version)
    files = release_files(args)
    if not os.path.isfile(args.key):
        raise ReleaseError(f"no minisign secret key at {args.key}")
    notes = args.notes
    if args.notes_file is not None:
        with open(args.notes_file, encoding="utf-8") as f:
            notes = f.read()

    release_dir = os.path.join(args.out, "releases", version)
    os.makedirs(release_dir, exist_ok=True)
    base = args.base_url.rstrip("/")
    platforms = {}
    for key, path in files:
        name = os.path.basename(path)
        published = os.path.join(release_dir, name)
        shutil.copyfile(path, published)
        signature_path = published + ".minisig"
        sign(args.minisign, args.key, published, signature_path, version, args.legacy)
        with open(signature_path, "rb") as f:
            signature = base64.b64encode(f.read()).decode("ascii")
        url = f"{base}/releases/{urllib.parse.quote(version)}/{urllib.parse.quote(name)}"
        platforms[key] = {"signature": signature, "url": url}

    manifest = {"version": version}
    if notes is not None:
        manifest["notes"] = notes
    manifest["pub_date"] = rfc3339_now()
    manifest["platforms"] = platforms

    # Both endpoint paths the application asks, first the platform's own, then the shared one.
    write_json(os.path.join(args.out, "latest", f"{PLATFORM_KEY}.json"), manifest)
    write_json(os.path.join(args.out, "latest.json"), manifest)
    for key, entry in platforms.items():
        print(f"published {version} for {key}: {entry['url']}")


def main(argv=None):
    parser = argparse.ArgumentParser(description="Sign and publish Ombrin releases.")
    commands = parser.add_subparsers(dest="command", required=True)

    build_release.register(commands)
    p = commands.add_parser("publish", help="sign release files and write the feed's manifests")
    p.add_argument("--file", help="the installed folder's release file (.tar.gz), for the linux-x86_64 key")
    p.add_argument("--appimage", help="the AppImage, for the linux-x86_64-appimage key")
    p.add_argument("--version", required=True, help="the release's semantic version (leading v dropped)")
    notes = p.add_mutually_exclusive_group()
    notes.add_argument("--notes", help="release notes text")
    notes.add_argument("--notes-file", help="file holding the release notes (UTF-8)")
    p.add_argument("--key", required=True, help="minisign secret key file")
    p.add_argument("--out", required=True, help="feed folder to write into")
    p.add_argument("--base-url", default=DEFAULT_BASE_URL, help="address the feed folder is served at")
    p.add_argument("--legacy", action="store_true", help="sign the raw file (minisign -l) instead of its hash")
    p.add_argument("--minisign", default="minisign", help="the minisign command")
    p.set_defaults(run=publish)

    args = parser.parse_args(argv)
    try:
        args.run(args)
    except (ReleaseError, build_release.BuildError, OSError) as error:
        print(f"release: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
