#!/usr/bin/python3
"""Reads a log workbook back with xlrd and prints what the logging tests check, as JSON.

usage: read_workbook.py FILE ROW...   (rows counted from 1 as the spreadsheet shows them)
"""
import json
import sys

import xlrd


def cell_facts(book, sheet, row, col):
    cell = sheet.cell(row, col)
    xf = book.xf_list[sheet.cell_xf_index(row, col)]
    fill = 0
    if xf.background.fill_pattern == 1:
        fill = xf.background.pattern_colour_index - 7  # back to the application's ColorIndex
    border = xf.border
    return {
        "type": {xlrd.XL_CELL_TEXT: "text", xlrd.XL_CELL_NUMBER: "number"}.get(cell.ctype, "empty"),
        "value": cell.value,
        "font": book.font_list[xf.font_index].height / 20,
        "fill": fill,
        "borders": [border.left_line_style, border.right_line_style, border.top_line_style,
                    border.bottom_line_style],
        "align": xf.alignment.hor_align,
    }


def main():
    book = xlrd.open_workbook(sys.argv[1], formatting_info=True)
    sheet = book.sheet_by_index(0)
    rows = [int(r) for r in sys.argv[2:]]
    filters = [n.result.text for n in book.name_obj_list
               if n.builtin and n.hidden and n.name == "_FilterDatabase"]
    last_row = max((r + 1 for r in range(sheet.nrows)
                    if any(c.ctype not in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK)
                           for c in sheet.row(r))), default=0)
    json.dump({
        "lastRow": last_row,
        "rows": {str(r): [cell_facts(book, sheet, r - 1, c) for c in range(sheet.ncols)]
                 for r in rows if r <= sheet.nrows},
        "merged": [[r0 + 1, r1, c0 + 1, c1] for r0, r1, c0, c1 in sheet.merged_cells],
        "widths": {str(c + 1): info.width for c, info in sheet.colinfo_map.items()},
        "filters": filters,
    }, sys.stdout)


main()
