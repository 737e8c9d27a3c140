#!/usr/bin/python3
"""Writes the workbooks the xlsx tests read, into the folder given.

Usage: make_workbook_fixtures.py OUT_DIR

Fixtures come from three producers: openpyxl, xlsxwriter, and hand-written
parts for the shapes those libraries never write (prefixed namespaces, shared
formulas, rows and cells without references, existing drawings).
"""
import datetime
import os
import struct
import sys
import zipfile
import zlib

import openpyxl
import xlsxwriter
from openpyxl.styles import Font
from openpyxl.worksheet.hyperlink import Hyperlink


def png_bytes(width, height, rgb=(200, 30, 30)):
    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def openpyxl_values(path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data 1"
    ws["A1"] = "text"
    ws["B1"] = 42
    ws["C1"] = 2.5
    ws["D1"] = True
    ws["E1"] = datetime.datetime(2024, 1, 31, 8, 30, 0)
    ws["F1"] = "=SUM(B1:C1)"
    ws["G1"] = ""  # openpyxl drops this: no cell
    ws["A2"] = "http://example.com/a.png"
    ws["B2"] = 7
    ws["B2"].hyperlink = "https://example.com/b.jpg"
    ws["C2"] = "internal"
    ws["C2"].hyperlink = Hyperlink(ref="C2", location="'Data 1'!A1")
    ws["A3"] = "hidden row"
    ws.row_dimensions[3].hidden = True
    ws["A4"] = "styled"
    ws["A4"].font = Font(bold=True, color="FF0000")
    ws["H6"] = "far"
    ws.column_dimensions["B"].width = 30
    ws2 = wb.create_sheet("Second")
    ws2["A1"] = "second sheet"
    ws2.sheet_view.tabSelected = False
    wb.create_sheet("Empty")
    wb.save(path)


def xlsxwriter_book(path):
    wb = xlsxwriter.Workbook(path)
    ws = wb.add_worksheet("Pictures")
    bold = wb.add_format({"bold": True})
    date_fmt = wb.add_format({"num_format": "yyyy-mm-dd hh:mm:ss"})
    cn_date = wb.add_format({"num_format": 31})  # East Asian built-in date
    ws.write_string("A1", "name", bold)
    ws.write_rich_string("B1", "rich ", bold, "text")
    ws.write_datetime("C1", datetime.datetime(2023, 5, 6, 7, 8, 9), date_fmt)
    ws.write_number("D1", 45000, cn_date)
    ws.write_string("A2", "https://example.com/x.png")
    ws.write_number("A3", 3)
    ws.write_number("A4", 4)
    ws.write_formula("A5", "=A3*A4", None, 12)
    ws.set_row(6, None, None, {"hidden": True})
    ws.write_string("A7", "hidden")
    ws.set_column("B:D", 18)
    pic = os.path.join(os.path.dirname(path), "_red.png")
    with open(pic, "wb") as f:
        f.write(png_bytes(20, 10))
    ws.insert_image("E2", pic)
    chart = wb.add_chart({"type": "column"})
    chart.add_series({"values": "=Pictures!$A$3:$A$4"})
    ws.insert_chart("E10", chart)
    ws2 = wb.add_worksheet("Plain")
    ws2.write_string("A1", "plain")
    wb.add_chartsheet("Chart Only").set_chart(chart_for(wb))
    wb.close()
    os.remove(pic)


def chart_for(wb):
    chart = wb.add_chart({"type": "line"})
    chart.add_series({"values": "=Pictures!$A$3:$A$4"})
    return chart


CT_HEAD = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
           '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
           '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
           '<Default Extension="xml" ContentType="application/xml"/>'
           '<Default Extension="png" ContentType="image/png"/>'
           '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>')
SHEET_CT = "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"


def hand_written(path, sheets, extra_parts=None, shared_strings=None, workbook_pr=""):
    """sheets: list of (title, sheet xml, rels xml or None)."""
    ct = CT_HEAD
    wb_rels = ['<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
               '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">']
    sheet_elems = []
    files = {}
    for i, (title, xml, rels) in enumerate(sheets, 1):
        # Absolute targets for odd sheets, relative for even ones.
        target = "/xl/worksheets/sheet%d.xml" % i if i % 2 else "worksheets/sheet%d.xml" % i
        wb_rels.append('<Relationship Id="rId%d" Type="%s/worksheet" Target="%s"/>' % (i, REL, target))
        sheet_elems.append('<sheet name="%s" sheetId="%d" r:id="rId%d"/>' % (title, i, i))
        ct += '<Override PartName="/xl/worksheets/sheet%d.xml" ContentType="%s"/>' % (i, SHEET_CT)
        files["xl/worksheets/sheet%d.xml" % i] = xml
        if rels:
            files["xl/worksheets/_rels/sheet%d.xml.rels" % i] = rels
    if shared_strings is not None:
        n = len(sheets) + 1
        wb_rels.append('<Relationship Id="rId%d" Type="%s/sharedStrings" Target="sharedStrings.xml"/>' % (n, REL))
        ct += ('<Override PartName="/xl/sharedStrings.xml" ContentType="application/'
               'vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>')
        files["xl/sharedStrings.xml"] = ('<?xml version="1.0" encoding="UTF-8"?><sst xmlns="%s">%s</sst>'
                                         % (MAIN, shared_strings))
    for name, (content_type, data) in (extra_parts or {}).items():
        if content_type:
            ct += '<Override PartName="/%s" ContentType="%s"/>' % (name, content_type)
        files[name] = data
    ct += "</Types>"
    wb_rels.append("</Relationships>")
    workbook = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                '<workbook xmlns="%s" xmlns:r="%s">%s<sheets>%s</sheets></workbook>'
                % (MAIN, REL, workbook_pr, "".join(sheet_elems)))
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", ct)
        z.writestr("_rels/.rels",
                   '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                   '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   '<Relationship Id="rId1" Type="%s/officeDocument" Target="xl/workbook.xml"/>'
                   '</Relationships>' % REL)
        z.writestr("xl/workbook.xml", workbook)
        z.writestr("xl/_rels/workbook.xml.rels", "".join(wb_rels))
        for name, data in files.items():
            z.writestr(name, data)


def prefixed(path):
    sheet = ('<?xml version="1.0" encoding="UTF-8"?>'
             '<x:worksheet xmlns:x="%s" xmlns:r="%s">'
             '<x:sheetViews><x:sheetView tabSelected="1" workbookViewId="0">'
             '<x:pane xSplit="1" ySplit="1" topLeftCell="B2" activePane="bottomRight" state="frozen"/>'
             '<x:selection pane="bottomRight" activeCell="C5" sqref="C5"/></x:sheetView></x:sheetViews>'
             '<x:cols><x:col min="1" max="5" width="12.5" style="0" customWidth="1" outlineLevel="1"/></x:cols>'
             '<x:sheetData>'
             '<x:row r="1"><x:c r="A1" t="s"><x:v>0</x:v></x:c><x:c r="B1"><x:v>10</x:v></x:c>'
             '<x:c r="C1"><x:f t="shared" ref="C1:C3" si="0">B1*2+$B$1</x:f><x:v>30</x:v></x:c></x:row>'
             '<x:row r="2" hidden="1"><x:c r="B2"><x:v>20</x:v></x:c>'
             '<x:c r="C2"><x:f t="shared" si="0"/><x:v>50</x:v></x:c></x:row>'
             '<x:row r="3"><x:c r="B3"><x:v>30</x:v></x:c><x:c r="C3"><x:f t="shared" si="0"/><x:v>70</x:v></x:c>'
             '<x:c r="D3" t="inlineStr"><x:is><x:t>inline &amp; text</x:t></x:is></x:c>'
             '<x:c r="E3" t="e"><x:v>#N/A</x:v></x:c><x:c r="F3" t="b"><x:v>0</x:v></x:c></x:row>'
             '<x:row r="5"><x:c r="A5" t="s"><x:v>1</x:v></x:c></x:row>'
             '</x:sheetData>'
             '<x:hyperlinks><x:hyperlink ref="A7:B8" r:id="rId1"/><x:hyperlink ref="D1" location="A1"/></x:hyperlinks>'
             '<x:pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/>'
             '</x:worksheet>' % (MAIN, REL))
    rels = ('<?xml version="1.0" encoding="UTF-8"?>'
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Id="rId1" Type="%s/hyperlink" Target="https://example.com/range.png" '
            'TargetMode="External"/></Relationships>' % REL)
    sst = ('<si><t>shared</t></si>'
           '<si><r><t>rich </t></r><r><rPr><b/></rPr><t>runs</t></r><rPh sb="0" eb="1"><t>PHONETIC</t></rPh></si>')
    hand_written(path, [("Prefixed", sheet, rels)], shared_strings=sst)


def no_refs(path):
    # Rows and cells without r attributes; an existing drawing with a picture.
    sheet = ('<?xml version="1.0" encoding="UTF-8"?>'
             '<worksheet xmlns="%s" xmlns:r="%s"><sheetData>'
             '<row><c t="inlineStr"><is><t>a1</t></is></c><c t="inlineStr"><is><t>b1</t></is></c></row>'
             '<row><c><v>1</v></c><c/><c><v>3</v></c></row>'
             '</sheetData><drawing r:id="rId1"/></worksheet>' % (MAIN, REL))
    rels = ('<?xml version="1.0" encoding="UTF-8"?>'
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Id="rId1" Type="%s/drawing" Target="../drawings/drawing1.xml"/></Relationships>' % REL)
    drawing = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
               '<xdr:wsDr xmlns:xdr="http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing" '
               'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main">'
               '<xdr:oneCellAnchor><xdr:from><xdr:col>3</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>0</xdr:row>'
               '<xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:ext cx="95250" cy="95250"/>'
               '<xdr:pic><xdr:nvPicPr><xdr:cNvPr id="5" name="Old"/><xdr:cNvPicPr/></xdr:nvPicPr>'
               '<xdr:blipFill><a:blip xmlns:r="%s" r:embed="rId1"/><a:stretch><a:fillRect/></a:stretch></xdr:blipFill>'
               '<xdr:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="95250" cy="95250"/></a:xfrm>'
               '<a:prstGeom prst="rect"><a:avLst/></a:prstGeom></xdr:spPr></xdr:pic><xdr:clientData/></xdr:oneCellAnchor>'
               '</xdr:wsDr>' % REL)
    drawing_rels = ('<?xml version="1.0" encoding="UTF-8"?>'
                    '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                    '<Relationship Id="rId1" Type="%s/image" Target="../media/image1.png"/></Relationships>' % REL)
    hand_written(path, [("NoRefs", sheet, rels)], extra_parts={
        "xl/drawings/drawing1.xml": ("application/vnd.openxmlformats-officedocument.drawing+xml", drawing),
        "xl/drawings/_rels/drawing1.xml.rels": (None, drawing_rels),
        "xl/media/image1.png": (None, png_bytes(10, 10, (0, 0, 255))),
    }, workbook_pr='<workbookPr date1904="1"/>')


def pictures(out):
    from PIL import Image
    with open(os.path.join(out, "red97.png"), "wb") as f:
        f.write(png_bytes(97, 97))
    with open(os.path.join(out, "red97_copy.png"), "wb") as f:
        f.write(png_bytes(97, 97))
    Image.new("RGB", (40, 30), (0, 128, 0)).save(os.path.join(out, "photo.webp"), "JPEG")
    Image.new("RGBA", (16, 8), (0, 0, 255, 128)).save(os.path.join(out, "real.webp"), "WEBP")
    Image.new("RGB", (5, 5), (9, 9, 9)).save(os.path.join(out, "small.gif"), "GIF")
    Image.new("RGB", (5, 5), (9, 9, 9)).save(os.path.join(out, "small.bmp"), "BMP")
    with open(os.path.join(out, "not_picture.png"), "w") as f:
        f.write("<html>not a picture</html>")


def bad_inputs(out):
    def write(name, data):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    ole = b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + b"\0" * 504
    write("bad_text.xlsx", b"just some text, not a workbook\n")
    write("bad_empty.xlsx", b"")
    write("bad_encrypted.xlsx", ole + "EncryptionInfo".encode("utf-16-le") + b"\0" * 512)
    write("bad_xls.xlsx", ole + "Workbook".encode("utf-16-le") + b"\0" * 512)
    write("bad_truncated.xlsx", open(os.path.join(out, "prefixed.xlsx"), "rb").read()[:600])
    with zipfile.ZipFile(os.path.join(out, "bad_no_types.xlsx"), "w") as z:
        z.writestr("xl/workbook.xml", "<workbook/>")
    sheet_ok = '<worksheet xmlns="%s"><sheetData/></worksheet>' % MAIN
    hand_written(os.path.join(out, "bad_sheet_xml.xlsx"),
                 [("S", '<worksheet xmlns="%s"><sheetData><row r="1"><c r="A1"><v>1</v></row>'
                   '</sheetData></worksheet>' % MAIN, None)])
    hand_written(os.path.join(out, "bad_deep.xlsx"),
                 [("S", '<worksheet xmlns="%s">' % MAIN + "<extLst>" * 2000 + "</extLst>" * 2000
                   + "</worksheet>", None)])
    hand_written(os.path.join(out, "bad_bomb.xlsx"), [("S", sheet_ok, None)], extra_parts={
        "xl/styles.xml": ("application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml",
                          '<styleSheet xmlns="%s">' % MAIN + " " * (70 << 20) + "</styleSheet>")})
    bomb = os.path.join(out, "bad_bomb.xlsx")
    # Link the styles part so that loading reads it.
    with zipfile.ZipFile(bomb) as z:
        parts = {n: z.read(n) for n in z.namelist()}
    parts["xl/_rels/workbook.xml.rels"] = parts["xl/_rels/workbook.xml.rels"].replace(
        b"</Relationships>",
        ('<Relationship Id="rId9" Type="%s/styles" Target="styles.xml"/></Relationships>' % REL).encode())
    with zipfile.ZipFile(bomb, "w", zipfile.ZIP_DEFLATED) as z:
        for n, d in parts.items():
            z.writestr(n, d)
    hand_written(os.path.join(out, "bad_missing_sheet.xlsx"), [("S", sheet_ok, None)])
    with zipfile.ZipFile(os.path.join(out, "bad_missing_sheet.xlsx")) as z:
        parts = {n: z.read(n) for n in z.namelist() if "worksheets/" not in n}
    with zipfile.ZipFile(os.path.join(out, "bad_missing_sheet.xlsx"), "w") as z:
        for n, d in parts.items():
            z.writestr(n, d)


def odd_drawing(path):
    # A drawing in the default namespace whose root binds "a" to another
    # namespace and ends in an extension list.
    sheet = ('<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="%s" xmlns:r="%s"><sheetData>'
             '<row r="1"><c r="A1"><v>1</v></c></row></sheetData><drawing r:id="rId1"/></worksheet>'
             % (MAIN, REL))
    rels = ('<?xml version="1.0" encoding="UTF-8"?>'
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Id="rId1" Type="%s/drawing" Target="../drawings/drawing1.xml"/></Relationships>' % REL)
    drawing = ('<?xml version="1.0" encoding="UTF-8"?>'
               '<wsDr xmlns="http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing" '
               'xmlns:a="urn:example:other"><a:note>kept</a:note>'
               '<extLst><ext uri="{00000000-0000-0000-0000-000000000001}"/></extLst></wsDr>')
    hand_written(path, [("Odd", sheet, rels)], extra_parts={
        "xl/drawings/drawing1.xml": ("application/vnd.openxmlformats-officedocument.drawing+xml", drawing),
    })


def long_sheet(path):
    # A sheet many times the reader's buffer: every row holds an inline text,
    # a shared text and a number, with lengths that vary from row to row so
    # that the buffer's refills land inside cells at many different places.
    rows = []
    for r in range(1, 30001):
        pad = "x" * ((r * 7919) % 61)
        rows.append('<row r="%d"><c r="A%d" t="inlineStr"><is><t>行%d%s</t></is></c>'
                    '<c r="B%d" t="s"><v>%d</v></c><c r="C%d"><v>%d</v></c></row>'
                    % (r, r, r, pad, r, r % 50, r, r))
    sheet = ('<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="%s"><sheetData>%s'
             '</sheetData></worksheet>' % (MAIN, "".join(rows)))
    sst = "".join("<si><t>共享%d</t></si>" % i for i in range(50))
    hand_written(path, [("Long", sheet, None)], shared_strings=sst)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    pictures(out)
    openpyxl_values(os.path.join(out, "openpyxl_values.xlsx"))
    xlsxwriter_book(os.path.join(out, "xlsxwriter_pictures.xlsx"))
    prefixed(os.path.join(out, "prefixed.xlsx"))
    no_refs(os.path.join(out, "no_refs.xlsx"))
    long_sheet(os.path.join(out, "long_sheet.xlsx"))
    odd_drawing(os.path.join(out, "odd_drawing.xlsx"))
    bad_inputs(out)


if __name__ == "__main__":
    main()
