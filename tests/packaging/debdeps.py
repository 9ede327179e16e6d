#!/usr/bin/env python3
"""What Debian packages bring in, over the packages installed on this machine.

usage: debdeps.py closure FIELD...
         Prints, one a line, the packages that the dependency fields (in the form
         of a Depends field) bring in: each package named, every alternative
         that is installed, and what their Depends and Pre-Depends bring in.
       debdeps.py build-inputs CONTROL BUILD_FOLDER
         Checks that everything a configured and built CMake tree took from the
         system, the headers its objects include (the compiler's .o.d files),
         the programs, libraries and CMake packages it found (CMakeCache.txt)
         and the libraries it links (link.txt), belongs to a package that
         CONTROL's Build-Depends, build-essential and the essential packages
         bring in, as they are in a clean build chroot: the first installed
         alternative of each choice.
         Prints each file that does not, with its packages, and exits 1.

Virtual packages are the installed packages that provide them.
"""
import os
import pathlib
import re
import subprocess
import sys


def installed():
    """Package name -> (Depends, Pre-Depends), and virtual name -> providers."""
    out = subprocess.run(
        ["dpkg-query", "-W", "-f=${Package}\t${db:Status-Abbrev}\t${Essential}\t${Depends}\t${Pre-Depends}\t${Provides}\n"],
        check=True, capture_output=True, text=True).stdout
    packages, providers, essential = {}, {}, []
    for line in out.splitlines():
        name, status, is_essential, depends, pre_depends, provides = line.split("\t")
        if not status.startswith("ii"):
            continue
        packages[name] = f"{depends}, {pre_depends}"
        if is_essential == "yes":
            essential.append(name)
        for p in split_field(provides):
            for alternative in p:
                providers.setdefault(alternative, []).append(name)
    return packages, providers, essential


def split_field(field):
    """A dependency field as a list of choices, each a list of package names."""
    choices = []
    for group in field.split(","):
        names = []
        for alternative in group.split("|"):
            alternative = re.sub(r"\([^)]*\)|\[[^]]*\]|<[^>]*>", "", alternative).strip()
            if alternative:
                names.append(alternative.split(":")[0])
        if names:
            choices.append(names)
    return choices


def closure(fields, first_alternative, with_essential=False):
    packages, providers, essential = installed()
    seen = set()
    queue = [choice for field in fields for choice in split_field(field)]
    if with_essential:
        queue += [[name] for name in essential]
    while queue:
        choice = queue.pop()
        found = []
        for name in choice:
            found += [name] if name in packages else providers.get(name, [])
            if found and first_alternative:
                break
        for name in found:
            if name not in seen:
                seen.add(name)
                queue += split_field(packages[name])
    return seen


def build_depends(control):
    text = pathlib.Path(control).read_text(encoding="utf-8")
    match = re.search(r"^Build-Depends:(.*(?:\n[ \t].*)*)", text, re.MULTILINE)
    return match.group(1) if match else ""


def build_inputs(folder):
    folder = pathlib.Path(folder)
    files = set()
    for depfile in folder.rglob("*.o.d"):
        files.update(re.findall(r"(?:^|\s)(/\S+)", depfile.read_text(encoding="utf-8")))
    for line in (folder / "CMakeCache.txt").read_text(encoding="utf-8").splitlines():
        match = re.match(r"([A-Za-z0-9_.+-]+):(?:FILEPATH|PATH)=(/.*)", line)
        # Where the build installs to is no input.
        if match and not match.group(1).startswith("CMAKE_INSTALL_"):
            files.add(match.group(2))
    for link in folder.rglob("link.txt"):
        files.update(token for token in link.read_text(encoding="utf-8").split() if token.startswith("/"))
    # What the source tree and the build made, and the compiler cache's own wrappers, are not inputs.
    source = str(folder.resolve().parent) + "/"
    kept = set()
    for f in files:
        path = os.path.normpath(f.rstrip(":"))
        if not path.startswith(source) and not path.startswith("/usr/lib/ccache/"):
            kept.add(path)
    return sorted(kept)


def owners(paths):
    """Path -> the packages that hold it (none for a path no package holds)."""
    result = {p: [] for p in paths}
    if not paths:
        return result
    out = subprocess.run(["dpkg-query", "-S", *paths], capture_output=True, text=True).stdout
    for line in out.splitlines():
        names, _, path = line.partition(": ")
        if path in result:
            result[path] += [n.strip().split(":")[0] for n in names.split(",")]
    # A merged /usr: a package may list the file under /lib or /bin.
    missing = [p for p in paths if not result[p] and re.match(r"/usr/(lib|bin|sbin)/", p)]
    if missing:
        for path, names in owners([p[len("/usr"):] for p in missing]).items():
            result["/usr" + path] = names
    return result


def main(argv):
    if len(argv) >= 2 and argv[1] == "closure":
        for name in sorted(closure(argv[2:], first_alternative=False)):
            print(name)
        return 0
    if len(argv) == 4 and argv[1] == "build-inputs":
        allowed = closure([build_depends(argv[2]), "build-essential"], first_alternative=True, with_essential=True)
        faults = 0
        inputs = build_inputs(argv[3])
        for path, names in owners(inputs).items():
            if not any(n in allowed for n in names):
                faults += 1
                held = ", ".join(names) if names else "no package"
                print(f"{path} ({held}) is not brought in by Build-Depends", file=sys.stderr)
        if not inputs:
            print(f"no build inputs found in {argv[3]}", file=sys.stderr)
            return 1
        return 1 if faults else 0
    print(__doc__.split("\n\n")[1], file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
