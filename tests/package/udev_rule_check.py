#!/usr/bin/env python3
"""Checks the package's udev rule: it tags the digital I/O boards and the analog probes for the
seat's user (uaccess) through hidraw, and nothing else.

    udev_rule_check.py RULES_FILE

The rule file is parsed as udev parses it (one rule per line, comma-separated KEY OP "VALUE"
pairs, shell-style patterns with "|" alternatives) and each rule is run against a table of
devices. Prints one line per check; exits non-zero on the first wrong one.
"""
import fnmatch
import os
import re
import sys

PAIR = re.compile(r'\s*([A-Z]+(?:\{[^}]*\})?)\s*(==|!=|\+=|-=|:=|=)\s*"((?:[^"\\]|\\.)*)"\s*(,|$)')
MATCH_KEYS = {"SUBSYSTEM", "ATTRS{idVendor}", "ATTRS{idProduct}"}

# subsystem, vendor, product, whether the seat's user gets the device
DEVICES = [
    ("hidraw", "1352", "0120", True),   # digital I/O board
    ("hidraw", "1352", "0121", True),   # digital I/O board, second product
    ("hidraw", "04d8", "0000", True),   # analog probe
    ("hidraw", "1352", "0122", False),  # another product of the board's vendor
    ("hidraw", "1352", "0000", False),
    ("hidraw", "04d8", "000a", False),  # another product of the probe's vendor
    ("hidraw", "04d8", "0120", False),
    ("hidraw", "1234", "0120", False),  # another vendor's product number
    ("usb", "1352", "0120", False),     # the USB device node itself
    ("input", "04d8", "0000", False),
    ("tty", "04d8", "0000", False),
]


def parse(text):
    """The rules of the file: one list of (key, op, value) per rule."""
    rules = []
    for number, line in enumerate(text.replace("\\\n", "").splitlines(), 1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        pairs, at = [], 0
        while at < len(line):
            found = PAIR.match(line, at)
            if not found:
                raise SystemExit("line %d: cannot read %r" % (number, line[at:]))
            pairs.append(found.group(1, 2, 3))
            at = found.end()
        rules.append((number, pairs))
    return rules


def matches(pattern, value):
    return any(fnmatch.fnmatchcase(value, p) for p in pattern.split("|"))


def tags(rules, subsystem, vendor, product):
    """The tags the rules add to such a device."""
    attributes = {"SUBSYSTEM": subsystem, "ATTRS{idVendor}": vendor,
                  "ATTRS{idProduct}": product}
    added = set()
    for _, pairs in rules:
        tests = [(k, op, v) for k, op, v in pairs if op in ("==", "!=")]
        if all(matches(v, attributes.get(k, "")) == (op == "==") for k, op, v in tests):
            added |= {v for k, op, v in pairs if k == "TAG" and op == "+="}
    return added


def main():
    path = sys.argv[1]
    with open(path, encoding="utf-8") as rules_file:
        rules = parse(rules_file.read())
    failed = False

    def report(ok, what):
        nonlocal failed
        failed |= not ok
        print("udev rule: %s %s" % ("ok  " if ok else "FAIL", what))

    report(bool(rules), "%s holds %d rules" % (path, len(rules)))
    # 73-seat-late.rules turns the tag into an access list: only rules read before it count.
    name = os.path.basename(path)
    report(name < "73-seat-late.rules", "%s is read before 73-seat-late.rules" % name)
    for number, pairs in rules:
        keys = {k for k, op, _ in pairs if op in ("==", "!=")}
        report(keys <= MATCH_KEYS, "line %d matches on %s only" % (number, ", ".join(sorted(keys))))
        report(("SUBSYSTEM", "==", "hidraw") in pairs, "line %d is for hidraw nodes" % number)
        actions = [(k, op, v) for k, op, v in pairs if op not in ("==", "!=")]
        report(actions == [("TAG", "+=", "uaccess")],
               "line %d only adds the uaccess tag (no MODE, GROUP, OWNER or RUN)" % number)
    for subsystem, vendor, product, granted in DEVICES:
        got = "uaccess" in tags(rules, subsystem, vendor, product)
        report(got == granted, "%s %s:%s %s" % (subsystem, vendor, product,
                                                 "gets uaccess" if got else "untouched"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
