"""The Debian package that cpack built from this tree (the package.deb.build fixture), unpacked with
dpkg into a scratch root: its control data, its layout, the desktop entry and the AppStream metainfo as the
desktop's own validators read them, and the executable it ships."""

import glob
import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

DEB_DIR = os.environ["OMBRIN_DEB_DIR"]
APP_DIR = os.environ["OMBRIN_APP_DIR"]  # relative to the prefix, like lib/ombrin
VERSION = os.environ["OMBRIN_VERSION"]
DEBIAN_VERSION = os.environ["OMBRIN_VERSION_DEBIAN"]
PREFIX = "usr"
APP_ID = "dev.quorvane.app"

# Packages that the program's own libraries must bring in, by the start of their names.
REQUIRED_DEPENDS = [
    "libwebkit2gtk-4.1-0", "libgtk-3-0", "libglib2.0-0", "libcurl", "libsodium", "libarchive", "libbrotli",
    "libdbusmenu-glib", "libc6", "libstdc++6",
]


def run(*command):
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError(f"{' '.join(command)} failed ({result.returncode}):\n{result.stdout}{result.stderr}")
    return result.stdout + result.stderr


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError(f"{path} is not a PNG")
    return struct.unpack(">II", head[16:24])


def build_value(executable, symbol):
    """A `const char* const` of the build values (src/app/build_info.h), read from the executable's symbols:
    the pointer's relocation names the text's address in a section of the file."""
    mangled = f"_ZN6ombrin5build{len(symbol)}{symbol}E"
    symbols = run("readelf", "-Ws", executable)
    match = re.search(r"^\s*\d+:\s+([0-9a-f]+)\s+8\s+OBJECT\s+GLOBAL\s+\S+\s+\d+\s+" + mangled + "$", symbols,
                      re.MULTILINE)
    if not match:
        raise AssertionError(f"{executable} has no symbol ombrin::build::{symbol}")
    address = int(match.group(1), 16)
    relocations = run("readelf", "-rW", executable)
    target = re.search(r"^0*%x\s+\S+\s+R_X86_64_RELATIVE\s+([0-9a-f]+)$" % address, relocations, re.MULTILINE)
    if not target:
        raise AssertionError(f"no relocation gives ombrin::build::{symbol} its value")
    text_address = int(target.group(1), 16)
    for line in run("readelf", "-SW", executable).splitlines():
        section = re.match(r"^\s*\[\s*\d+\]\s+\S+\s+PROGBITS\s+([0-9a-f]+)\s+([0-9a-f]+)\s+([0-9a-f]+)", line)
        if not section:
            continue
        start, offset, size = (int(part, 16) for part in section.groups())
        if start <= text_address < start + size:
            with open(executable, "rb") as f:
                f.seek(offset + text_address - start)
                return f.read(256).split(b"\0", 1)[0].decode()
    raise AssertionError(f"the text of ombrin::build::{symbol} lies in no section of the file")


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        packages = glob.glob(os.path.join(DEB_DIR, "*.deb"))
        if len(packages) != 1:
            raise AssertionError(f"expected the one package cpack built in {DEB_DIR}, found {packages}")
        cls.package = packages[0]
        cls.root = tempfile.mkdtemp(prefix="ombrin-deb-")
        run("dpkg-deb", "-x", cls.package, cls.root)
        cls.app = os.path.join(cls.root, PREFIX, APP_DIR)
        cls.share = os.path.join(cls.root, PREFIX, "share")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def field(self, name):
        return run("dpkg-deb", "-f", self.package, name).strip()

    def test_control_names_the_package_its_version_and_what_it_is(self):
        info = run("dpkg-deb", "-I", self.package)
        self.assertIn(" Package: ombrin\n", info)
        self.assertEqual(self.field("Version"), DEBIAN_VERSION)
        self.assertEqual(self.field("Architecture"), run("dpkg", "--print-architecture").strip())
        self.assertEqual(self.field("Section"), "utils")
        self.assertTrue(self.field("Maintainer"))
        self.assertTrue(self.field("Homepage").startswith("https://"), self.field("Homepage"))
        self.assertIn("Quorvane daemon", self.field("Description"))
        self.assertEqual(os.path.basename(self.package), f"ombrin_{DEBIAN_VERSION}_{self.field('Architecture')}.deb")

    def test_depends_on_the_libraries_it_links(self):
        depends = [part.strip() for part in self.field("Depends").split(",")]
        names = [re.split(r"[\s(]", part, maxsplit=1)[0] for part in depends]
        for required in REQUIRED_DEPENDS:
            with self.subTest(required=required):
                self.assertTrue(any(name.startswith(required) for name in names), f"{required} not in {depends}")
        # dpkg-shlibdeps gives lower bounds, so an older library than the one built against is refused.
        self.assertTrue(any(re.match(r"libwebkit2gtk-4\.1-0 \(>= [0-9]", part) for part in depends), depends)

    def test_files_are_owned_by_root_and_stay_under_the_prefix(self):
        for line in run("dpkg-deb", "-c", self.package).splitlines():
            with self.subTest(entry=line):
                mode, owner = line.split()[:2]
                self.assertEqual(owner, "root/root")
                name = line.split(maxsplit=5)[5].split(" -> ")[0]
                self.assertTrue(name == "./" or name.startswith(f"./{PREFIX}/"), name)
                if not mode.startswith("l"):  # a link's own bits mean nothing
                    self.assertNotIn("w", mode[5] + mode[8], "writable by group or others")

    def test_layout_is_the_installed_folder_with_link_entry_icons_and_metainfo(self):
        program = os.path.join(self.app, "ombrin")
        self.assertTrue(os.path.isfile(program) and os.access(program, os.X_OK), program)
        link = os.path.join(self.root, PREFIX, "bin", "ombrin")
        self.assertTrue(os.path.islink(link))
        self.assertEqual(os.readlink(link), f"../{APP_DIR}/ombrin")
        self.assertEqual(os.path.realpath(link), os.path.realpath(program))
        for folder in ("daemon", "web", "speech", "node"):
            with self.subTest(folder=folder):
                self.assertTrue(os.listdir(os.path.join(self.app, folder)))
        node = os.path.join(self.app, "node", "node")
        self.assertTrue(os.access(node, os.X_OK))
        self.assertTrue(glob.glob(os.path.join(self.app, "daemon", "*.mjs")))
        self.assertTrue(os.path.isfile(os.path.join(self.share, "applications", f"{APP_ID}.desktop")))
        self.assertTrue(os.path.isfile(os.path.join(self.share, "metainfo", f"{APP_ID}.metainfo.xml")))
        for size in (32, 128):
            with self.subTest(icon=size):
                icon = os.path.join(self.share, "icons", "hicolor", f"{size}x{size}", "apps", f"{APP_ID}.png")
                self.assertEqual(png_size(icon), (size, size))

    def test_desktop_entry_is_valid_and_starts_the_packaged_program(self):
        entry = os.path.join(self.share, "applications", f"{APP_ID}.desktop")
        run("desktop-file-validate", entry)
        with open(entry, encoding="utf-8") as f:
            lines = f.read().splitlines()
        self.assertIn(f"Exec=/{PREFIX}/bin/ombrin", lines)
        self.assertIn(f"Icon={APP_ID}", lines)
        self.assertIn(f"X-Ombrin-Version={VERSION}", lines)

    def test_metainfo_is_valid_and_names_this_release(self):
        metainfo = os.path.join(self.share, "metainfo", f"{APP_ID}.metainfo.xml")
        report = run("appstreamcli", "validate", "--no-net", "--pedantic", metainfo)
        self.assertNotRegex(report, r"(?m)^[EW]: ", report)
        component = ElementTree.parse(metainfo).getroot()
        self.assertEqual(component.findtext("id"), APP_ID)
        for present in ("metadata_license", "project_license", "description/p", "content_rating",
                        "url[@type='homepage']"):
            with self.subTest(element=present):
                self.assertIsNotNone(component.find(present))
        self.assertEqual(component.find("launchable[@type='desktop-id']").text, f"{APP_ID}.desktop")
        release = component.find("releases/release")
        self.assertEqual(release.get("version"), VERSION)
        self.assertEqual(release.get("type"), "stable" if "-" not in VERSION.split("+")[0] else "development")
        self.assertRegex(release.get("date"), r"^\d{4}-\d{2}-\d{2}$")

    # The packaged executable is the deb build, stripped; the plain install's keeps its own kind.
    def test_the_program_is_the_build_that_leaves_updates_to_the_package_manager(self):
        deb_build = os.environ["OMBRIN_DEB_EXE"]
        self.assertEqual(build_value(deb_build, "kBundleType"), "deb")
        self.assertEqual(build_value(deb_build, "kVersion"), VERSION)
        self.assertEqual(build_value(os.environ["OMBRIN_PLAIN_EXE"], "kBundleType"), os.environ["OMBRIN_BUNDLE_TYPE"])
        stripped = os.path.join(self.root, "stripped")
        run(os.environ["OMBRIN_STRIP"], "-o", stripped, deb_build)
        with open(stripped, "rb") as expected, open(os.path.join(self.app, "ombrin"), "rb") as packaged:
            self.assertTrue(expected.read() == packaged.read(), "the package holds another executable")


if __name__ == "__main__":
    unittest.main()
