#!/usr/bin/env python3
"""The third-party notices of the Windows packages, made from what is deployed.

  third-party-notices.py write STAGE QT_PREFIX QT_SOURCE_TREE SOURCE_ARCHIVE PRODUCT
      writes STAGE/THIRD-PARTY-NOTICES.txt, STAGE/LICENSE-LGPL-3.txt and
      STAGE/LICENSE-GPL-3.txt (CRLF line ends, for Notepad). STAGE holds the
      deployed programs and libraries; QT_PREFIX is the Qt they were built
      with, whose source/ folder tools/windows/record-qt-source.sh wrote;
      QT_SOURCE_TREE is that source unpacked (dpkg-source -x); SOURCE_ARCHIVE
      the file name of the Qt source archive published beside the packages;
      PRODUCT the name and version ("KAVEL NT Logger 1.0").
  third-party-notices.py check FOLDER
      fails (status 1) unless FOLDER holds the notices and both licence texts
      and every DLL below FOLDER is named in the notices.

For Qt: its version, the Debian source package and version it was built
from, the licence it is used under, where its source is, and each library
compiled into it, with the attribution and licence text from Qt's own
qt_attribution.json files, for those whose code this build compiled into
the deployed libraries (PREFIX/source/compiled-sources.txt). For the MinGW-w64
runtime DLLs: their licences as Debian's packages of them state them. A
deployed DLL that is neither Qt's nor a known runtime DLL is an error.
"""
import glob
import json
import os
import re
import subprocess
import sys
import textwrap

COMMON_LICENSES = "/usr/share/common-licenses"
NOTICES = "THIRD-PARTY-NOTICES.txt"
LGPL = "LICENSE-LGPL-3.txt"
GPL = "LICENSE-GPL-3.txt"
WIDTH = 76


class NoticeError(Exception):
    pass


def read_text(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read().replace("\r\n", "\n")


def write_crlf(path, text):
    with open(path, "w", encoding="utf-8", newline="\r\n") as f:
        f.write(text)


def wrap(text, indent=""):
    return "\n".join(textwrap.fill(p, WIDTH, initial_indent=indent, subsequent_indent=indent,
                                   break_on_hyphens=False)
                     for p in text.split("\n"))


def heading(text, underline):
    return text + "\n" + underline * min(len(text), WIDTH) + "\n"


def file_name(dll):
    """The file name of a deployed DLL's relative path (backslashes)."""
    return dll.split("\\")[-1]


def deployed_dlls(stage):
    """Every DLL below stage, as its path relative to it with backslashes."""
    found = []
    for root, _, files in os.walk(stage):
        for name in files:
            if name.lower().endswith(".dll"):
                rel = os.path.relpath(os.path.join(root, name), stage)
                found.append(rel.replace("/", "\\"))
    return sorted(found, key=str.lower)


# --- Qt ------------------------------------------------------------------

def qt_files(stage, prefix):
    """The deployed DLLs that come from the Qt build in prefix."""
    ours = {}
    for path in glob.glob(os.path.join(prefix, "bin", "*.dll")) + \
            glob.glob(os.path.join(prefix, "plugins", "**", "*.dll"), recursive=True):
        ours[os.path.basename(path).lower()] = path
    return [dll for dll in deployed_dlls(stage) if file_name(dll).lower() in ours]


def deployed_modules(qt_dlls):
    """core, gui, ... for Qt5Core.dll, Qt5Gui.dll, ..."""
    modules = set()
    for dll in qt_dlls:
        match = re.fullmatch(r"Qt\d(\w+)\.dll", file_name(dll), re.IGNORECASE)
        if match:
            modules.add(match.group(1).lower())
    return modules


def compiled_sources(prefix, modules):
    """The source files the build compiled into the deployed libraries
    (their module among modules) or into Qt's bundled static libraries and
    plugins (-)."""
    record = os.path.join(prefix, "source", "compiled-sources.txt")
    sources = set()
    for line in read_text(record).splitlines():
        module, _, path = line.partition(" ")
        if module == "-" or module in modules:
            sources.add(path)
    if not sources:
        raise NoticeError(f"{record} names no file compiled into the deployed Qt libraries")
    return sources


def attribution_entries(tree):
    for path in sorted(glob.glob(os.path.join(tree, "src", "**", "qt_attribution.json"), recursive=True)):
        # Qt's files are not strict JSON: line breaks inside strings.
        data = json.loads(read_text(path), strict=False)
        for entry in data if isinstance(data, list) else [data]:
            yield os.path.relpath(os.path.dirname(path), tree), entry


SOURCE = re.compile(r"\.(c|cc|cpp|cxx|m|mm)$")


def built(path, sources, tree, depth=3):
    """Whether the source file path (below tree) went into the build: it was
    compiled, or a source beside it that went in includes it (qchar.cpp
    includes qunicodetables.cpp, qstring.cpp includes qchar.cpp)."""
    if path in sources:
        return True
    if depth == 0:
        return False
    include = re.compile(r'^\s*#\s*include\s+"' + re.escape(os.path.basename(path)) + '"', re.MULTILINE)
    for other in glob.glob(os.path.join(tree, os.path.dirname(path), "*")):
        relative = os.path.relpath(other, tree)
        if relative != path and SOURCE.search(other) and include.search(read_text(other)) and \
                built(relative, sources, tree, depth - 1):
            return True
    return False


def is_compiled(folder, entry, sources, tree):
    """Whether the build compiled the code an attribution entry is about:
    the source files it names, or the sources beside the headers it names
    (qfoo.cpp or qfoo.mm for qfoo_p.h), if there are any; else anything in
    its folder (a header of data, such as tables, that some source there
    includes)."""
    named = (entry.get("Files", "") + " " + entry.get("Path", "")).split()
    verdicts = []
    for name in named:
        path = os.path.normpath(os.path.join(folder, name))
        if SOURCE.search(name):
            verdicts.append(built(path, sources, tree))
            continue
        stem = re.sub(r"(_p)?\.[^.]*$", "", path)
        beside = [os.path.relpath(p, tree) for p in glob.glob(os.path.join(tree, stem + ".*"))
                  if SOURCE.search(p)]
        if beside:
            verdicts.append(any(built(p, sources, tree) for p in beside))
    if verdicts:
        return any(verdicts)
    prefix = folder.rstrip("/") + "/"
    return any(s.startswith(prefix) for s in sources)


def licence_files(folder, entry, tree):
    names = entry.get("LicenseFiles") or ([entry["LicenseFile"]] if entry.get("LicenseFile") else [])
    return [os.path.normpath(os.path.join(tree, folder, n)) for n in names]


def qt_section(stage, prefix, tree, archive):
    record = os.path.join(prefix, "source")
    dsc = glob.glob(os.path.join(record, "*.dsc"))
    if len(dsc) != 1:
        raise NoticeError(f"{record} holds no single Debian source package (.dsc)")
    fields = dict(re.findall(r"^(Source|Version): (.*)$", read_text(dsc[0]), re.MULTILINE))
    qt_version = fields["Version"].split("+")[0].split("-")[0]
    files = qt_files(stage, prefix)
    if not files:
        raise NoticeError(f"no DLL of the Qt in {prefix} is deployed in {stage}")
    options = [line.strip().rstrip("\\").strip()
               for line in read_text(os.path.join(record, "configure-options.txt")).splitlines()
               if line.startswith("    ")]

    out = [heading(f"1. Qt {qt_version}", "-")]
    out.append(wrap("These files in this folder are Qt, a library by The Qt Company Ltd and "
                    "other contributors:") + "\n")
    out.extend(f"    {dll}\n" for dll in files)
    out.append("\n" + wrap(
        "They are used under the GNU Lesser General Public License version 3 (LGPL-3), whose "
        f"text is in {LGPL} beside this file; the LGPL-3 is a set of additional permissions on "
        f"top of the GNU General Public License version 3, whose text is in {GPL}.") + "\n\n")
    out.append(wrap(
        f"They were built from Debian's source package {fields['Source']}, version "
        f"{fields['Version']}, without changes, with the MinGW-w64 cross compiler, configured "
        "with:") + "\n")
    out.extend(f"    {o}\n" for o in options)
    out.append("\n" + wrap(
        f"The corresponding source is the archive {archive}, offered for download at no charge "
        "in the same place as this program's installer and zip. It holds that Debian source "
        "package as Debian publishes it (the .dsc file, Qt's original source and Debian's "
        "changes to it), the configure options above and the script that built these files; "
        "\"dpkg-source -x\" of its .dsc file gives the source tree the build used.") + "\n\n")
    out.append(wrap(
        "The programs load Qt from these DLLs when they start. You may replace the DLLs with "
        "your own build of Qt 5.15 for 64-bit Windows (MinGW-w64, the same configure options), "
        "made from that source or a changed version of it, and you may change and debug the "
        "programs' use of it to do so.") + "\n\n")

    modules = deployed_modules(files)
    sources = compiled_sources(prefix, modules)
    entries = [(folder, entry) for folder, entry in attribution_entries(tree)
               if is_compiled(folder, entry, sources, tree)]
    if not entries:
        raise NoticeError(f"no attribution in {tree} matches the compiled files")
    out.append(wrap(
        "Qt includes code of others. The following parts are compiled into the Qt files above; "
        "their notices and licence texts are taken from Qt's own attribution files "
        "(qt_attribution.json) in the source:") + "\n\n")
    shown_texts = {}
    for number, (folder, entry) in enumerate(entries, 1):
        label = f"1.{number}"
        title = entry.get("Name", entry.get("Id", folder))
        if entry.get("Version"):
            title += f", version {entry['Version']}"
        out.append(heading(f"{label} {title}", "~"))
        for key, name in (("QtUsage", "Use in Qt"), ("Homepage", "Homepage"),
                          ("License", "Licence"), ("Copyright", "Copyright")):
            if entry.get(key):
                value = re.sub(r"\s*\n\s*", "\n", entry[key].strip())
                out.append(wrap(f"{name}: {value}") + "\n")
        out.append(f"Source: {folder}\n")
        paths = licence_files(folder, entry, tree)
        if not paths:
            out.append("(No licence text: the licence named above needs none.)\n\n")
        for path in paths:
            if not os.path.isfile(path):
                raise NoticeError(f"{entry.get('Id')}: the licence file {path} is missing")
            if path in shown_texts:
                out.append(f"Licence text: as under {shown_texts[path]} above.\n\n")
                continue
            shown_texts[path] = label
            out.append("\n" + read_text(path).strip("\n") + "\n\n")
    return out, files


# --- the MinGW-w64 runtime -----------------------------------------------

def debian_package_of(path):
    package = subprocess.run(["dpkg-query", "-S", path], capture_output=True, text=True,
                             check=True).stdout.split(":")[0]
    source = subprocess.run(["dpkg-query", "-W", "-f", "${source:Package} ${source:Version}", package],
                            capture_output=True, text=True, check=True).stdout
    return package, source


def gcc_runtime_notice(copyright_text):
    """GCC's runtime libraries: GPL-3 with the GCC Runtime Library Exception
    3.1, as Debian's gcc-mingw-w64 copyright file states it."""
    holder = re.search(r"^GCC is Copyright \(C\).*?Free Software Foundation, Inc\.\n", copyright_text,
                       re.MULTILINE | re.DOTALL)
    # The statement and its list of libraries (indented lines).
    statement = re.search(r"^The following runtime libraries are licensed.*?\n\n(?:[ \t][^\n]*\n)+", copyright_text,
                          re.MULTILINE | re.DOTALL)
    exception = re.search(r"^GCC RUNTIME LIBRARY EXCEPTION\n.*?^2\. No Weakening of GCC Copyleft\.\n\n.*?\n\n",
                          copyright_text, re.MULTILINE | re.DOTALL)
    if not (holder and statement and exception):
        raise NoticeError("the GCC runtime's licence statement is not where it was in Debian's copyright file")
    return (holder.group(0) + "\n" + statement.group(0).strip("\n") + "\n\n" +
            f"The text of the GNU General Public License version 3 is in {GPL}.\n\n" +
            exception.group(0).strip("\n") + "\n")


def dep5_paragraphs(text):
    return [p for p in re.split(r"\n\s*\n", text) if p.strip()]


def dep5_fields(paragraph):
    fields, key = {}, None
    for line in paragraph.splitlines():
        if line[:1] in (" ", "\t") and key:
            fields[key] += "\n" + (line[1:] if line.strip() != "." else "")
        elif ":" in line:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    return fields


def winpthreads_notice(copyright_text):
    """winpthreads: the Files paragraphs of Debian's machine-readable
    mingw-w64 copyright file for the library's source (not its tests), with
    their licences' texts."""
    paragraphs = [dep5_fields(p) for p in dep5_paragraphs(copyright_text)]
    licences = {f["License"].split("\n")[0]: f["License"] for f in paragraphs
                if "License" in f and "Files" not in f and "\n" in f["License"]}
    out = []
    for f in paragraphs:
        files = f.get("Files", "").split()
        if not any(x.startswith("mingw-w64-libraries/winpthreads/") and "/tests" not in x for x in files):
            continue
        name, _, body = f["License"].partition("\n")
        body = body or licences.get(name, "").partition("\n")[2]
        if not body and name != "public-domain":
            raise NoticeError(f"no text of the licence {name} in Debian's mingw-w64 copyright file")
        out.append(f"Files: {' '.join(files)}\nCopyright: {f.get('Copyright', '')}\nLicence: {name}\n")
        out.append((body.strip("\n") if body else "(public domain: no licence text)") + "\n\n")
    if not out:
        raise NoticeError("no winpthreads paragraph in Debian's mingw-w64 copyright file")
    return "".join(out)


RUNTIME = [
    (r"libstdc\+\+-\d+\.dll|libgcc_s_\w+-\d+\.dll", "the GCC runtime (C++ standard library, support code)",
     gcc_runtime_notice),
    (r"libwinpthread-\d+\.dll", "winpthreads, the MinGW-w64 POSIX threads library", winpthreads_notice),
]
RUNTIME_DIRS = ["/usr/lib/gcc/x86_64-w64-mingw32", "/usr/x86_64-w64-mingw32/lib"]


def runtime_source(dll):
    for top in RUNTIME_DIRS:
        for path in glob.glob(os.path.join(top, "**", dll), recursive=True):
            if "posix" in path or not path.startswith(RUNTIME_DIRS[0]):
                return path
    raise NoticeError(f"{dll}: not found in the MinGW-w64 runtime folders {RUNTIME_DIRS}")


def runtime_section(others):
    out = [heading("2. The MinGW-w64 runtime", "-")]
    out.append(wrap("The programs and Qt were compiled with MinGW-w64's GCC and load these libraries "
                    "of its runtime:") + "\n\n")
    uncovered = []
    number = 0
    groups = {}
    for dll in others:
        for pattern, what, notice in RUNTIME:
            if re.fullmatch(pattern, file_name(dll), re.IGNORECASE):
                groups.setdefault(what, (notice, []))[1].append(dll)
                break
        else:
            uncovered.append(dll)
    if uncovered:
        raise NoticeError("deployed but neither Qt's nor a known MinGW-w64 runtime library, so no "
                          "notice covers it: " + ", ".join(uncovered))
    for what, (notice, dlls) in groups.items():
        number += 1
        package, source = debian_package_of(runtime_source(file_name(dlls[0])))
        copyright_file = f"/usr/share/doc/{package}/copyright"
        if not os.path.isfile(copyright_file):
            raise NoticeError(f"{copyright_file} is missing")
        out.append(heading(f"2.{number} {', '.join(dlls)}", "~"))
        out.append(wrap(f"{what[0].upper()}{what[1:]}, from Debian's package {package} (source "
                        f"package {source}).") + "\n\n")
        out.append(notice(read_text(copyright_file)) + "\n")
    return out


def write(stage, prefix, tree, archive, product):
    qt, qt_dlls = qt_section(stage, prefix, tree, archive)
    others = [dll for dll in deployed_dlls(stage) if dll not in qt_dlls]
    runtime = runtime_section(others)
    programs = sorted(n for n in os.listdir(stage) if n.lower().endswith(".exe"))
    head = [heading(f"{product} for Windows: third-party software", "="), "\n"]
    head.append(wrap(
        f"The programs in this folder ({', '.join(programs)}) are KAVEL's. They use the software "
        "of others listed below, which comes with them in this folder under the licences named "
        "here. The full texts of the GNU licences are beside this file: " + LGPL + " and " +
        GPL + ".") + "\n\n")
    text = "".join(head + qt + runtime)
    write_crlf(os.path.join(stage, NOTICES), text)
    for name, licence in ((LGPL, "LGPL-3"), (GPL, "GPL-3")):
        write_crlf(os.path.join(stage, name), read_text(os.path.join(COMMON_LICENSES, licence)))
    check(stage)


def check(folder):
    path = os.path.join(folder, NOTICES)
    for name in (NOTICES, LGPL, GPL):
        if not os.path.isfile(os.path.join(folder, name)):
            raise NoticeError(f"{name} is missing in {folder}")
    with open(path, "rb") as f:
        raw = f.read()
    if b"\n" in raw.replace(b"\r\n", b""):
        raise NoticeError(f"{path} has line ends other than CRLF")
    text = raw.decode("utf-8").replace("\r\n", "\n")
    missing = [dll for dll in deployed_dlls(folder)
               if not re.search(r"(?m)^    " + re.escape(dll) + r"$|^2\.\d+ .*\b" + re.escape(dll) + r"\b", text)]
    if missing:
        raise NoticeError(f"{path} does not name these deployed libraries: {', '.join(missing)}")
    if "GNU LESSER GENERAL PUBLIC LICENSE" not in read_text(os.path.join(folder, LGPL)) or \
            "GNU GENERAL PUBLIC LICENSE" not in read_text(os.path.join(folder, GPL)):
        raise NoticeError(f"the licence texts in {folder} are not the LGPL-3 and the GPL-3")
    return len(deployed_dlls(folder))


def main(argv):
    try:
        if len(argv) == 7 and argv[1] == "write":
            write(*argv[2:])
            return 0
        if len(argv) == 3 and argv[1] == "check":
            count = check(argv[2])
            print(f"{NOTICES}: all {count} DLLs in {argv[2]} are named; both licence texts are there")
            return 0
    except NoticeError as error:
        print(f"third-party-notices: {error}", file=sys.stderr)
        return 1
    print(__doc__.split("\n\n")[1], file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
