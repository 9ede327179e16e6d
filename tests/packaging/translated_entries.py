#!/usr/bin/env python3
"""Checks a built desktop entry and AppStream metainfo.

usage: translated_entries.py DESKTOP METAINFO PO_FOLDER

Both are written in English and carry every other language of
PO_FOLDER/LINGUAS, and nothing else: the desktop entry's Name, GenericName,
Comment and Keywords each have a value for each such language (in Chinese for
zh*, the name still beginning with "Kestrova", the keywords still a list
ended by ";"); each of the metainfo's name, summary, developer_name and
description paragraphs and list items is followed by its translation into
each such language (xml:lang), in Chinese for zh*. desktop-file-validate and
appstreamcli validate --pedantic (with and without --no-net) must pass.
Prints every fault and exits 1 when there is one.
"""
import configparser
import pathlib
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

CJK = re.compile(r"[\u3400-\u4dbf\u4e00-\u9fff]")
DESKTOP_KEYS = ("Name", "GenericName", "Comment", "Keywords")
LANG = "{http://www.w3.org/XML/1998/namespace}lang"


def languages(folder):
    lines = (folder / "LINGUAS").read_text(encoding="utf-8").splitlines()
    return [l.strip() for l in lines if l.strip() and not l.startswith("#") and l.strip() != "en"]


def reads_in(lang, text):
    return bool(CJK.search(text)) if lang.startswith("zh") else bool(text.strip())


def check_desktop(path, langs, faults):
    entry = configparser.ConfigParser(interpolation=None, delimiters=("=",), comment_prefixes=("#",))
    entry.optionxform = str
    entry.read(path, encoding="utf-8")
    group = entry["Desktop Entry"]
    for key in group:
        m = re.fullmatch(r"(\w+)\[(.+)\]", key)
        if m and (m.group(1) not in DESKTOP_KEYS or m.group(2) not in langs):
            faults.append(f"{path}: {key} is no translation the catalogue makes")
    for key in DESKTOP_KEYS:
        if key not in group:
            faults.append(f"{path}: no {key}")
            continue
        for lang in langs:
            value = group.get(f"{key}[{lang}]")
            if value is None:
                faults.append(f"{path}: no {key}[{lang}]")
            elif not reads_in(lang, value) or value == group[key]:
                faults.append(f"{path}: {key}[{lang}] is not in {lang}: {value!r}")
            elif key == "Name" and not value.startswith("Kestrova"):
                faults.append(f"{path}: Name[{lang}] does not begin with the program's name: {value!r}")
            elif key == "Keywords" and not value.endswith(";"):
                faults.append(f"{path}: Keywords[{lang}] is not a list ended by ';': {value!r}")


def check_metainfo(path, langs, faults):
    root = ET.parse(path).getroot()
    parents = [root, *root.iter("description"), *(ul for d in root.iter("description") for ul in d.iter("ul"))]
    translated = {"name", "summary", "developer_name", "p", "li"}
    for parent in parents:
        children = list(parent)
        for i, child in enumerate(children):
            if child.tag not in translated or LANG in child.attrib:
                continue
            shown = " ".join("".join(child.itertext()).split())[:50]
            following = children[i + 1:i + 1 + len(langs)]
            got = {c.get(LANG): c for c in following if c.tag == child.tag and LANG in c.attrib}
            for lang in langs:
                if lang not in got:
                    faults.append(f"{path}: <{child.tag}> {shown!r} is not followed by its {lang} text")
                elif not reads_in(lang, "".join(got[lang].itertext())):
                    faults.append(f"{path}: the {lang} text of <{child.tag}> {shown!r} is not in {lang}")
    for element in root.iter():
        if LANG in element.attrib and element.get(LANG) not in langs:
            faults.append(f"{path}: <{element.tag}> in {element.get(LANG)}, a language the catalogue has not")


def validate(command, faults):
    run = subprocess.run(command, capture_output=True, text=True)
    if run.returncode != 0:
        faults.append(f"{' '.join(command)} failed:\n{run.stdout}{run.stderr}")


def main():
    if len(sys.argv) != 4:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    desktop, metainfo, folder = (pathlib.Path(a) for a in sys.argv[1:])
    langs = languages(folder)
    faults = []
    if not langs:
        faults.append(f"{folder / 'LINGUAS'} names no language besides English")
    check_desktop(desktop, langs, faults)
    check_metainfo(metainfo, langs, faults)
    validate(["desktop-file-validate", str(desktop)], faults)
    for net in (["--no-net"], []):
        validate(["appstreamcli", "validate", "--pedantic", *net, str(metainfo)], faults)
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
