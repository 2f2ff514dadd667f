#!/usr/bin/env python3
"""Ombrin's release tool: signs a release file and publishes it into a folder laid out like the feed.

    release.py publish --file FILE --version VERSION --key SECRET_KEY --out DIR
                       [--notes TEXT | --notes-file PATH] [--base-url URL] [--legacy]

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
# The platform key this tool's release files are for, as the application looks it up.
PLATFORM_KEY = "linux-x86_64"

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


def publish(args):
    version = normalise_version(args.version)
    if not os.path.isfile(args.file):
        raise ReleaseError(f"no release file at {args.file}")
    if not os.path.isfile(args.key):
        raise ReleaseError(f"no minisign secret key at {args.key}")
    notes = args.notes
    if args.notes_file is not None:
        with open(args.notes_file, encoding="utf-8") as f:
            notes = f.read()

    name = os.path.basename(args.file)
    release_dir = os.path.join(args.out, "releases", version)
    os.makedirs(release_dir, exist_ok=True)
    published = os.path.join(release_dir, name)
    shutil.copyfile(args.file, published)
    signature_path = published + ".minisig"
    sign(args.minisign, args.key, published, signature_path, version, args.legacy)
    with open(signature_path, "rb") as f:
        signature = base64.b64encode(f.read()).decode("ascii")

    base = args.base_url.rstrip("/")
    url = f"{base}/releases/{urllib.parse.quote(version)}/{urllib.parse.quote(name)}"
    manifest = {"version": version}
    if notes is not None:
        manifest["notes"] = notes
    manifest["pub_date"] = rfc3339_now()
    manifest["platforms"] = {PLATFORM_KEY: {"signature": signature, "url": url}}

    # Both endpoint paths the application asks, first the platform's own, then the shared one.
    write_json(os.path.join(args.out, "latest", f"{PLATFORM_KEY}.json"), manifest)
    write_json(os.path.join(args.out, "latest.json"), manifest)
    print(f"published {version}: {url}")


def main(argv=None):
    parser = argparse.ArgumentParser(description="Sign and publish Ombrin releases.")
    commands = parser.add_subparsers(dest="command", required=True)

    build_release.register(commands)
    p = commands.add_parser("publish", help="sign a release file and write the feed's manifests")
    p.add_argument("--file", required=True, help="the built release file")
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
