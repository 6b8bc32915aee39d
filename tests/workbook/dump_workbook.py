#!/usr/bin/python3
"""Reads a workbook with xlrd (formatting information on) and prints what the tests compare, as
JSON: the cells of the ranges named on the command line with their formatting, merged ranges,
column widths, names, cell counts by type, the sum of the numbers and xlrd's warnings."""
import io
import json
import sys

import xlrd


def cell_ref(address):
    letters = address.rstrip("0123456789")
    column = 0
    for c in letters:
        column = column * 26 + ord(c) - ord("A") + 1
    return int(address[len(letters):]) - 1, column - 1


def dump_cell(book, sheet, row, column):
    cell = sheet.cell(row, column)
    xf = book.xf_list[cell.xf_index]
    border = xf.border
    return {
        "type": cell.ctype,
        "value": cell.value,
        "font_height": book.font_list[xf.font_index].height,
        "fill_pattern": xf.background.fill_pattern,
        "pattern_colour": xf.background.pattern_colour_index,
        "hor_align": xf.alignment.hor_align,
        "borders": [border.left_line_style, border.right_line_style,
                    border.top_line_style, border.bottom_line_style],
    }


def main():
    path = sys.argv[1]
    log = io.StringIO()
    book = xlrd.open_workbook(path, formatting_info=True, logfile=log, verbosity=1)
    sheet = book.sheet_by_index(0)
    cells = {}
    for address in sys.argv[2:]:
        first, _, last = address.partition(":")
        (r0, c0), (r1, c1) = cell_ref(first), cell_ref(last or first)
        for row in range(r0, min(r1, sheet.nrows - 1) + 1):
            for column in range(c0, min(c1, sheet.ncols - 1) + 1):
                if column < sheet.row_len(row):
                    cells["%d,%d" % (row + 1, column + 1)] = dump_cell(book, sheet, row, column)
    counts = {}
    number_sum = 0.0
    for row in range(sheet.nrows):
        for ctype, value in zip(sheet.row_types(row), sheet.row_values(row)):
            counts[str(ctype)] = counts.get(str(ctype), 0) + 1
            if ctype == xlrd.XL_CELL_NUMBER:
                number_sum += value
    names = [{"name": n.name, "builtin": n.builtin, "hidden": n.hidden,
              "text": n.result.text if n.result is not None else None}
             for n in book.name_obj_list]
    print(json.dumps({
        "sheets": book.sheet_names(),
        "nrows": sheet.nrows,
        "ncols": sheet.ncols,
        "cells": cells,
        "counts": counts,
        "number_sum": number_sum,
        "merged": [list(m) for m in sheet.merged_cells],
        "widths": {str(c + 1): info.width for c, info in sheet.colinfo_map.items()},
        "names": names,
        "log": log.getvalue(),
    }))


if __name__ == "__main__":
    main()
