#!/usr/bin/env python3
"""Checks from the #include lines that the modules depend on each other one
way only:

  app (entry) -> ui -> job -> fetch, imaging, xlsx -> core
  cli -> job

core (error, log, text, run mode, settings, new files) includes none of our
other folders; fetch, imaging and xlsx know nothing of each other, of the
job or of the window; nothing below ui/ and cli/ uses Qt Widgets, and
nothing below job/ uses Qt at all; xlsx/ neither includes nor links an
image library. Prints each breach and exits 1 when there is one."""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MODULES = ["core", "app", "ui", "job", "fetch", "imaging", "xlsx", "cli"]
# Which of our folders each module may include; everyone may include core.
ALLOWED = {
    "core": {"core"},
    "fetch": {"fetch"},
    "imaging": {"imaging"},
    "xlsx": {"xlsx"},
    "job": {"job", "fetch", "imaging", "xlsx"},
    "cli": {"cli", "job", "imaging"},
    "ui": {"ui", "job", "fetch", "imaging", "xlsx"},
    "app": None,  # the entry: anything
}
QT_ALLOWED = {
    "core": False, "fetch": False, "imaging": False, "xlsx": False,
    "job": "core", "cli": "core", "ui": "widgets", "app": "widgets",
}
QT_CORE = {"QThread", "QObject", "QString", "QMetaType", "QByteArray", "QStringList",
           "QCoreApplication", "QVariant"}
# Image libraries xlsx/ must not link or include.
IMAGE_LIBRARIES = re.compile(r"vips|heif|jpeg|png|webp|tiff|gif", re.IGNORECASE)
LOCAL = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SYSTEM = re.compile(r'^\s*#\s*include\s+<([^>]+)>')


def module_of(rel):
    return rel.split("/", 1)[0]


def xlsx_image_libraries():
    """What xlsx/ links or includes of an image library."""
    found = []
    for folder, _, files in os.walk(os.path.join(ROOT, "xlsx")):
        for name in files:
            if not name.endswith((".h", ".cpp", "CMakeLists.txt")):
                continue
            rel = os.path.relpath(os.path.join(folder, name), ROOT)
            with open(os.path.join(ROOT, rel), encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    if name == "CMakeLists.txt":
                        code = line.split("#", 1)[0]
                        m = IMAGE_LIBRARIES.search(code)
                    else:
                        m = SYSTEM.match(line)
                        m = m and IMAGE_LIBRARIES.search(m.group(1))
                    if m:
                        found.append(f"{rel}:{number}: xlsx uses an image library ({m.group(0)})")
    return found


def main():
    breaches = []
    for top in MODULES:
        for folder, _, files in os.walk(os.path.join(ROOT, top)):
            for name in files:
                if not name.endswith((".h", ".cpp")):
                    continue
                rel = os.path.relpath(os.path.join(folder, name), ROOT)
                mod = module_of(rel)
                allowed = ALLOWED[mod]
                with open(os.path.join(ROOT, rel), encoding="utf-8") as f:
                    for number, line in enumerate(f, 1):
                        m = LOCAL.match(line)
                        if m:
                            target = m.group(1)
                            if "/" not in target:
                                continue
                            if module_of(target) == "core":
                                continue
                            if allowed is not None and target.split("/", 1)[0] not in allowed:
                                breaches.append(f"{rel}:{number}: {mod} includes {target}")
                            continue
                        m = SYSTEM.match(line)
                        if m and re.match(r"Q[A-Za-z]*(/|$)", m.group(1)):
                            header = m.group(1).split("/")[-1]
                            qt = QT_ALLOWED[mod]
                            if not qt or (qt == "core" and header not in QT_CORE
                                          and not m.group(1).startswith("QtCore")):
                                breaches.append(f"{rel}:{number}: {mod} includes <{m.group(1)}>")
    breaches += xlsx_image_libraries()
    for b in breaches:
        print(b)
    if breaches:
        print(f"{len(breaches)} include(s) against the module layering", file=sys.stderr)
        return 1
    print("module layering: every #include points the right way")
    return 0


if __name__ == "__main__":
    sys.exit(main())
