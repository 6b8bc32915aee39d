#!/usr/bin/env python3
"""Turns logging on in a config.dat the program wrote: CSV files, log folder mode 0 ("the
program's folder"), one row every PERIOD ms. Reads the record field by field, so a file of
another layout is refused rather than patched.

    enable_logging.py CONFIG_DAT [PERIOD]
"""
import struct
import sys

TITLE = "ケストリン Ver1.11"
LAYOUT_VERSION = 111


class Record:
    def __init__(self, data):
        self.data = bytearray(data)
        self.at = 0

    def text(self):
        (size,) = struct.unpack_from("<H", self.data, self.at)
        start = self.at + 2
        self.at = start + size
        return self.data[start:self.at].decode("cp932")

    def int32(self):
        self.at += 4
        return self.at - 4

    def skip(self, size):
        self.at += size

    def set(self, offset, value):
        struct.pack_into("<i", self.data, offset, value)


def main():
    path = sys.argv[1]
    period = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    with open(path, "rb") as config:
        record = Record(config.read())
    title = record.text()
    record.text()  # copyright
    record.int32()
    (version,) = struct.unpack_from("<i", record.data, record.int32())
    if title != TITLE or version != LAYOUT_VERSION:
        sys.exit("%s: title %r, layout %d: not the layout expected" % (path, title, version))
    record.text()
    record.skip(8)
    for _ in range(5):  # bit rate, message ID type, silent mode, view mode, reserved
        record.int32()
    record.text()
    log_format, folder_mode = record.int32(), record.int32()
    record.text()  # chosen folder
    enable, period_at = record.int32(), record.int32()
    record.set(log_format, 2)
    record.set(folder_mode, 0)
    record.set(enable, 1)
    record.set(period_at, period)
    with open(path, "wb") as config:
        config.write(record.data)
    print("package test: %s now logs CSV every %d ms into the program's log folder" % (path, period))


if __name__ == "__main__":
    main()
