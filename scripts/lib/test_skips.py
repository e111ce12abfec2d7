#!/usr/bin/env python3
"""Prints each test that skipped itself, with its reason, from the GoogleTest result files in a folder.

Usage: test_skips.py FOLDER LABEL   prints "skipped on LABEL: Suite.Test (reason)", one line each.
"""
import pathlib
import sys
import xml.etree.ElementTree as ElementTree


def skips(folder):
    for result_file in sorted(pathlib.Path(folder).glob("*.xml")):
        try:
            cases = ElementTree.parse(result_file).getroot().iter("testcase")
        except ElementTree.ParseError:
            yield f"{result_file.stem}: its result file is unreadable"
            continue
        for case in cases:
            skipped = case.find("skipped")
            if case.get("result") != "skipped" and skipped is None:
                continue
            # The message starts with the file and line of the skip, then the reason given, then any trace
            # of scopes the skip was made in.
            message = skipped.get("message", "") if skipped is not None else ""
            reason = message.split("\n", 1)[-1].split("\nGoogle Test trace:", 1)[0].strip() or "no reason given"
            yield f"{case.get('classname')}.{case.get('name')} ({reason})"


def main():
    folder, label = sys.argv[1], sys.argv[2]
    for line in skips(folder):
        print(f"skipped on {label}: {line}")


if __name__ == "__main__":
    main()
