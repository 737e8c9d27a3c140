#!/usr/bin/python3
"""Writes workbooks whose package structure is unusual, into the folder given.

Usage: make_structure_fixtures.py OUT_DIR [BASE_URL]

BASE_URL (https://example.com when not given) starts every picture link.

Each starts as an openpyxl or xlsxwriter workbook and is then edited the way
hand-made or odd producers' files look: a drawing shared by two sheets, a
sheet whose drawing relationship names a part that is no drawing, rows and
cells out of order or repeated, a list of sheets naming a sheet that has no
part behind it, shared strings with phonetic runs, character references and
items larger than a megabyte, a Strict Open XML package, and sheet and
drawing parts whose names are capitalised.
"""
import datetime
import os
import re
import sys
import zipfile

import openpyxl
import xlsxwriter
from openpyxl.drawing.image import Image as SheetImage
from PIL import Image

REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"


def edit_parts(path, out_path, edits):
    """Copies the package at `path` to `out_path` with `edits` (part name ->
    function from old bytes to new bytes) applied."""
    with zipfile.ZipFile(path) as z:
        parts = [(info, z.read(info.filename)) for info in z.infolist()]
    with zipfile.ZipFile(out_path, "w", zipfile.ZIP_DEFLATED) as z:
        for info, data in parts:
            if info.filename in edits:
                new = edits[info.filename](data)
                assert new != data, info.filename
                data = new
            z.writestr(info, data, zipfile.ZIP_DEFLATED)


def two_pictures(out):
    """Two sheets with one picture each; each sheet has its own drawing."""
    blue = os.path.join(out, "_blue.png")
    green = os.path.join(out, "_green.png")
    Image.new("RGB", (12, 8), (0, 0, 255)).save(blue)
    Image.new("RGB", (8, 12), (0, 160, 0)).save(green)
    wb = openpyxl.Workbook()
    one = wb.active
    one.title = "One"
    one["A1"] = "first"
    one.add_image(SheetImage(blue), "B2")
    two = wb.create_sheet("Two")
    two["A1"] = "second"
    two.add_image(SheetImage(green), "C3")
    path = os.path.join(out, "_two_pictures.xlsx")
    wb.save(path)
    os.remove(blue)
    os.remove(green)
    return path


def retarget_drawing(target=None, rel_type=None):
    """An edit of a sheet's rels: its drawing relationship gets another
    target or another type."""
    def edit(data):
        text = data.decode()
        m = re.search(r'<Relationship [^>]*Type="%s/drawing"[^>]*/>' % re.escape(REL), text)
        rel = m.group(0)
        new = rel
        if target:
            new = re.sub(r'Target="[^"]*"', 'Target="%s"' % target, new)
        if rel_type:
            new = new.replace('%s/drawing"' % REL, '%s/%s"' % (REL, rel_type))
        return text.replace(rel, new).encode()
    return edit


def drawings(out):
    base = two_pictures(out)
    sheet2_rels = "xl/worksheets/_rels/sheet2.xml.rels"
    variants = {
        # Both sheets show the first sheet's drawing.
        "shared_drawing.xlsx": retarget_drawing(target="/xl/drawings/drawing1.xml"),
        # The second sheet's drawing relationship names a part that is no
        # drawing, or a drawing through a relationship of another type.
        "drawing_rel_styles.xlsx": retarget_drawing(target="/xl/styles.xml"),
        "drawing_rel_workbook.xlsx": retarget_drawing(target="/xl/workbook.xml"),
        "drawing_rel_self.xlsx": retarget_drawing(target="/xl/worksheets/sheet2.xml"),
        "drawing_rel_type.xlsx": retarget_drawing(rel_type="image"),
    }
    for name, edit in variants.items():
        edit_parts(base, os.path.join(out, name), {sheet2_rels: edit})
    os.remove(base)


BASE = "https://example.com"


def link_rows(out):
    """A sheet of four rows, each with a picture link in A and a name in B."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Links"
    for r in range(1, 5):
        ws.cell(row=r, column=1, value="%s/%d.png" % (BASE, r))
        ws.cell(row=r, column=2, value="name %d" % r)
    path = os.path.join(out, "_links.xlsx")
    wb.save(path)
    return path


def rows(text):
    return re.findall(r"<row [^>]*>.*?</row>", text)


def renumber(row, old, new):
    return re.sub(r'(<row r=")%d"' % old, r'\g<1>%d"' % new, row).replace(
        'r="A%d"' % old, 'r="A%d"' % new).replace('r="B%d"' % old, 'r="B%d"' % new)


def reorder(pick):
    """An edit of the sheet: its row elements become pick(rows)."""
    def edit(data):
        text = data.decode()
        old = rows(text)
        start = text.index(old[0])
        end = text.index(old[-1]) + len(old[-1])
        return (text[:start] + "".join(pick(old)) + text[end:]).encode()
    return edit


def swap_cells(row):
    a, b = re.findall(r"<c [^>]*>.*?</c>", row)
    return row.replace(a + b, b + a)


def twice_first_cell(row):
    first = re.search(r"<c [^>]*>.*?</c>", row).group(0)
    return row.replace(first, first + first, 1)


def hidden(row):
    return row.replace("<row ", '<row hidden="1" ', 1)


def without_numbers(row):
    return re.sub(r' r="[^"]*"', "", row)


def row_order(out):
    base = link_rows(out)
    sheet = "xl/worksheets/sheet1.xml"
    variants = {
        "rows_swapped.xlsx": lambda r: [r[0], r[2], r[1], r[3]],
        "rows_descending.xlsx": lambda r: r[::-1],
        # Row 3 is numbered 2 as well: the sheet has two rows 2.
        "rows_duplicate.xlsx": lambda r: [r[0], r[1], renumber(r[2], 3, 2), r[3]],
        "cells_swapped.xlsx": lambda r: [r[0], swap_cells(r[1]), r[2], r[3]],
        # Row 2 holds its cell A2 twice, one after the other.
        "cells_duplicate.xlsx": lambda r: [r[0], twice_first_cell(r[1]), r[2], r[3]],
        # Rows 2 and 3 come twice: row 2 hidden, then not; row 3 the other
        # way round.
        "rows_repeated_hidden.xlsx": lambda r: [r[0], hidden(r[1]), r[2], r[3], r[1], hidden(r[2])],
        # Ascending, though numbered only in part: rows 2 and 4 and the
        # cells of row 4 have no numbers.
        "rows_partly_numbered.xlsx": lambda r: [
            r[0], without_numbers(r[1]), r[2], without_numbers(r[3])],
    }
    for name, pick in variants.items():
        edit_parts(base, os.path.join(out, name), {sheet: reorder(pick)})
    os.remove(base)


def three_sheets(out):
    """Sheets One, Two and Three, each with its name in A1 and its number in
    B1."""
    wb = openpyxl.Workbook()
    for i, title in enumerate(["One", "Two", "Three"], 1):
        ws = wb.active if i == 1 else wb.create_sheet(title)
        ws.title = title
        ws["A1"] = title.lower()
        ws["B1"] = i
    path = os.path.join(out, "_three_sheets.xlsx")
    wb.save(path)
    return path


MACRO_REL = "http://schemas.microsoft.com/office/2006/relationships/xlMacrosheet"


def list_module(before, active_tab):
    """An edit of workbook.xml: a sheet entry "Module" (relationship rId99)
    goes before the entry of the sheet `before`, and the workbook opens on
    the tab `active_tab` (a position among all the entries)."""
    def edit(data):
        text = data.decode()
        entry = re.search(r'<sheet [^>]*name="%s"[^>]*/>' % before, text).group(0)
        module = '<sheet xmlns:r="%s" name="Module" sheetId="9" state="visible" r:id="rId99"/>' % REL
        text = text.replace(entry, module + entry)
        return re.sub(r'activeTab="\d+"', 'activeTab="%d"' % active_tab, text).encode()
    return edit


def relate_module(data):
    """An edit of the workbook's rels: rId99 names an old macro sheet's part,
    which the package does not hold."""
    rel = ('<Relationship Type="%s" Target="/xl/macrosheets/sheet1.xml" Id="rId99"/>' % MACRO_REL)
    return data.decode().replace("</Relationships>", rel + "</Relationships>").encode()


def sheet_list(out):
    base = three_sheets(out)
    rels = "xl/_rels/workbook.xml.rels"
    # Each opens on Two: the third entry when Module comes first, and also
    # when it stands between One and Two.
    variants = {
        "module_no_rel_first.xlsx": {"xl/workbook.xml": list_module("One", 2)},
        "module_no_part_first.xlsx": {"xl/workbook.xml": list_module("One", 2),
                                      rels: relate_module},
        "module_no_rel_middle.xlsx": {"xl/workbook.xml": list_module("Two", 2)},
        "module_no_part_middle.xlsx": {"xl/workbook.xml": list_module("Two", 2),
                                       rels: relate_module},
    }
    for name, edits in variants.items():
        edit_parts(base, os.path.join(out, name), edits)
    os.remove(base)


BIG_ITEM_RUN = 700000  # characters in each of the two runs of the big item


def shared_strings(out):
    """Shared strings as xlsxwriter writes them (rich text, xml:space,
    entities, _xHHHH_ escapes, characters beyond the BMP) and 20,000 items
    of about 100 bytes in column B; then edited: a phonetic run, character
    references, and an item of two runs of BIG_ITEM_RUN characters each."""
    path = os.path.join(out, "_strings.xlsx")
    wb = xlsxwriter.Workbook(path)
    ws = wb.add_worksheet("Strings")
    bold = wb.add_format({"bold": True})
    ws.write_rich_string(0, 0, bold, "粗体", " plain")
    ws.write_string(1, 0, "  padded  ")
    ws.write_string(2, 0, 'a & b <c> "d"')
    ws.write_string(3, 0, "😀 𠀀 beyond")
    ws.write_string(4, 0, "x\x01y _x0041_ z\nnext line")
    ws.write_string(5, 0, "漢字")
    ws.write_string(6, 0, "REFS")
    ws.write_string(7, 0, "BIG")
    for r in range(20000):
        ws.write_string(r, 1, "item %05d " % r + "长" * (r % 40))
    wb.close()

    def edit(data):
        text = data.decode()
        text = text.replace("<si><t>漢字</t></si>",
                            '<si><t>漢字</t><rPh sb="0" eb="2"><t>かんじ</t></rPh>'
                            '<phoneticPr fontId="0" type="noConversion"/></si>')
        text = text.replace("<si><t>REFS</t></si>", "<si><t>&#20013;&#x6587;&amp;&apos;</t></si>")
        text = text.replace("<si><t>BIG</t></si>",
                            "<si><r><t>%s</t></r><r><t>%s</t></r></si>"
                            % ("a" * BIG_ITEM_RUN, "b" * BIG_ITEM_RUN))
        return text.encode()
    edit_parts(path, os.path.join(out, "shared_strings.xlsx"), {"xl/sharedStrings.xml": edit})
    os.remove(path)


# Transitional names and their Strict Open XML counterparts (ECMA-376,
# Strict conformance). Package-level names (content types, the relationships
# part's own namespace, core properties) are the same in both.
STRICT_NAMES = [
    ("http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties",
     "http://purl.oclc.org/ooxml/officeDocument/relationships/extendedProperties"),
    ("http://schemas.openxmlformats.org/officeDocument/2006/relationships",
     "http://purl.oclc.org/ooxml/officeDocument/relationships"),
    ("http://schemas.openxmlformats.org/spreadsheetml/2006/main",
     "http://purl.oclc.org/ooxml/spreadsheetml/main"),
    ("http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing",
     "http://purl.oclc.org/ooxml/drawingml/spreadsheetDrawing"),
    ("http://schemas.openxmlformats.org/drawingml/2006/main",
     "http://purl.oclc.org/ooxml/drawingml/main"),
    ("http://schemas.openxmlformats.org/officeDocument/2006/extended-properties",
     "http://purl.oclc.org/ooxml/officeDocument/extendedProperties"),
    ("http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes",
     "http://purl.oclc.org/ooxml/officeDocument/docPropsVTypes"),
]


def to_strict(name, data):
    if not (name.endswith(".xml") or name.endswith(".rels")):
        return data
    text = data.decode()
    for transitional, strict in STRICT_NAMES:
        text = text.replace(transitional, strict)
    if name == "xl/workbook.xml":
        text = re.sub(r"<workbook ", '<workbook conformance="strict" ', text, count=1)
    return text.encode()


def strict(out):
    """A workbook saved by openpyxl, then rewritten as a Strict Open XML
    package: every part in the Strict namespaces and relationship types.
    Sheet Links holds picture links (a text, a number with a hyperlink), a
    formula and a date; sheet Pictures shows a picture already."""
    red = os.path.join(out, "_strict_red.png")
    Image.new("RGB", (10, 10), (255, 0, 0)).save(red)
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Links"
    ws["A1"] = "name"
    ws["A2"] = BASE + "/a.png"
    ws["B3"] = 42
    ws["B3"].hyperlink = BASE + "/b.png"
    ws["C1"] = "=1+2"
    ws["D1"] = datetime.datetime(2024, 1, 31, 8, 30)
    pictures = wb.create_sheet("Pictures")
    pictures["A1"] = "kept"
    pictures.add_image(SheetImage(red), "C3")
    path = os.path.join(out, "_strict.xlsx")
    wb.save(path)
    os.remove(red)
    with zipfile.ZipFile(path) as z:
        parts = [(info, z.read(info.filename)) for info in z.infolist()]
    with zipfile.ZipFile(os.path.join(out, "strict.xlsx"), "w", zipfile.ZIP_DEFLATED) as z:
        for info, data in parts:
            z.writestr(info, to_strict(info.filename, data), zipfile.ZIP_DEFLATED)
    os.remove(path)


def capitalised(out):
    """An openpyxl workbook whose sheet, drawing and their relationship parts
    are stored under capitalised names (Sheet1.xml, Drawing1.xml), as some
    producers write them; every reference names them exactly. The first
    sheet has a link in A2 and no drawing; the second shows a picture."""
    blue = os.path.join(out, "_case_blue.png")
    Image.new("RGB", (12, 8), (0, 0, 255)).save(blue)
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "One"
    ws["A1"] = "first"
    ws["A2"] = BASE + "/one.png"
    two = wb.create_sheet("Two")
    two["A1"] = "second"
    two.add_image(SheetImage(blue), "B2")
    path = os.path.join(out, "_capitalised.xlsx")
    wb.save(path)
    os.remove(blue)
    renames = {
        "xl/worksheets/sheet1.xml": "xl/worksheets/Sheet1.xml",
        "xl/worksheets/sheet2.xml": "xl/worksheets/Sheet2.xml",
        "xl/worksheets/_rels/sheet2.xml.rels": "xl/worksheets/_rels/Sheet2.xml.rels",
        "xl/drawings/drawing1.xml": "xl/drawings/Drawing1.xml",
        "xl/drawings/_rels/drawing1.xml.rels": "xl/drawings/_rels/Drawing1.xml.rels",
    }

    def renamed(text):
        for old, new in renames.items():
            old_file, new_file = old.rsplit("/", 1)[1], new.rsplit("/", 1)[1]
            text = text.replace("/" + old_file + '"', "/" + new_file + '"')
        return text

    with zipfile.ZipFile(path) as z:
        parts = [(info, z.read(info.filename)) for info in z.infolist()]
    with zipfile.ZipFile(os.path.join(out, "capitalised.xlsx"), "w", zipfile.ZIP_DEFLATED) as z:
        for info, data in parts:
            name = renames.get(info.filename, info.filename)
            if name.endswith(".xml") or name.endswith(".rels"):
                data = renamed(data.decode()).encode()
            z.writestr(name, data, zipfile.ZIP_DEFLATED)
    os.remove(path)


def with_doctype(data):
    """An edit of a part: a document type declaration with an entity."""
    text = data.decode()
    start = text.index("<worksheet")
    return (text[:start] + '<!DOCTYPE worksheet [<!ENTITY e "x">]>' + text[start:]).encode()


def refused(out):
    """Packages that must stay refused now that Strict and out-of-order
    sheets are read: each carries a document type declaration in a sheet."""
    sheet = "xl/worksheets/sheet1.xml"
    for source, name in [("strict.xlsx", "strict_doctype.xlsx"),
                         ("rows_swapped.xlsx", "rows_swapped_doctype.xlsx")]:
        edit_parts(os.path.join(out, source), os.path.join(out, name), {sheet: with_doctype})


def main():
    global BASE
    out = sys.argv[1]
    if len(sys.argv) > 2:
        BASE = sys.argv[2]
    os.makedirs(out, exist_ok=True)
    drawings(out)
    row_order(out)
    sheet_list(out)
    shared_strings(out)
    strict(out)
    capitalised(out)
    refused(out)


if __name__ == "__main__":
    main()
