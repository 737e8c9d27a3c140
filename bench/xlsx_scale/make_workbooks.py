#!/usr/bin/python3
"""Writes the workbooks of the xlsx_scale benchmark, part by part with
zipfile (openpyxl would take hours for tens of thousands of sheets).

Usage:
  make_workbooks.py sheets OUT COUNT
      COUNT small worksheets (two rows of a text and a number; every other
      sheet also has a hyperlink, so half the sheets have a rels part), laid
      out as spreadsheet programs write them: one relationship and one
      content-type override per sheet, the sheet titles in docProps/app.xml.
  make_workbooks.py strings OUT ITEMS KIND
      One small sheet and a shared string table of ITEMS tiny items, each
      picked at random: with KIND "ab" the text "a" or "b", with KIND "empty"
      the empty text in one of its three spellings (<si/>, <si><t/></si>,
      <si><t></t></si>). Such tables pack tightly, within the inflate ratio
      a package may have: 65 million items "ab" make a file of about 19 MB
      that inflates to 1.1 GB, 165 million items "empty" about 75 MB and
      1.7 GB.
"""
import random
import sys
import zipfile

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG_REL = "http://schemas.openxmlformats.org/package/2006/relationships"
SHEET_CT = "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"
SST_CT = "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"
STYLES_CT = "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"
WORKBOOK_CT = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"
HEAD = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'

STYLES = (HEAD + '<styleSheet xmlns="%s"><fonts count="1"><font><sz val="11"/><name val="Calibri"/>'
          '</font></fonts><fills count="1"><fill><patternFill patternType="none"/></fill></fills>'
          '<borders count="1"><border/></borders><cellStyleXfs count="1"><xf/></cellStyleXfs>'
          '<cellXfs count="1"><xf xfId="0"/></cellXfs></styleSheet>' % MAIN)


def sheet_xml(index, selected, link):
    view = ('<sheetViews><sheetView%s workbookViewId="0"><selection activeCell="A1" sqref="A1"/>'
            '</sheetView></sheetViews>' % (' tabSelected="1"' if selected else ''))
    links = '<hyperlinks><hyperlink ref="A2" r:id="rId1"/></hyperlinks>' if link else ''
    return (HEAD + '<worksheet xmlns="%s" xmlns:r="%s"><dimension ref="A1:B2"/>%s'
            '<sheetFormatPr defaultRowHeight="15"/><sheetData>'
            '<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1"><v>%d</v></c></row>'
            '<row r="2"><c r="A2" t="s"><v>1</v></c><c r="B2"><v>%d</v></c></row>'
            '</sheetData>%s<pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" '
            'header="0.3" footer="0.3"/></worksheet>'
            % (MAIN, REL, view, index, index * 2, links))


def write_package(out, titles, sheet_parts, sst_writer):
    """titles: the sheet titles; sheet_parts(z): writes the sheets and their
    rels; sst_writer(z): writes xl/sharedStrings.xml."""
    n = len(titles)
    ct = [HEAD, '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">',
          '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>',
          '<Default Extension="xml" ContentType="application/xml"/>',
          '<Override PartName="/xl/workbook.xml" ContentType="%s"/>' % WORKBOOK_CT,
          '<Override PartName="/xl/styles.xml" ContentType="%s"/>' % STYLES_CT,
          '<Override PartName="/xl/sharedStrings.xml" ContentType="%s"/>' % SST_CT]
    ct += ['<Override PartName="/xl/worksheets/sheet%d.xml" ContentType="%s"/>' % (i, SHEET_CT)
           for i in range(1, n + 1)]
    ct.append('</Types>')
    rels = [HEAD, '<Relationships xmlns="%s">' % PKG_REL]
    rels += ['<Relationship Id="rId%d" Type="%s/worksheet" Target="worksheets/sheet%d.xml"/>'
             % (i, REL, i) for i in range(1, n + 1)]
    rels.append('<Relationship Id="rId%d" Type="%s/styles" Target="styles.xml"/>' % (n + 1, REL))
    rels.append('<Relationship Id="rId%d" Type="%s/sharedStrings" Target="sharedStrings.xml"/>'
                % (n + 2, REL))
    rels.append('</Relationships>')
    sheets = ''.join('<sheet name="%s" sheetId="%d" r:id="rId%d"/>' % (t, i, i)
                     for i, t in enumerate(titles, 1))
    workbook = (HEAD + '<workbook xmlns="%s" xmlns:r="%s"><bookViews><workbookView activeTab="0"/>'
                '</bookViews><sheets>%s</sheets></workbook>' % (MAIN, REL, sheets))
    app = (HEAD + '<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/'
           'extended-properties" xmlns:vt="http://schemas.openxmlformats.org/officeDocument/2006/'
           'docPropsVTypes"><Application>Microsoft Excel</Application><TitlesOfParts>'
           '<vt:vector size="%d" baseType="lpstr">%s</vt:vector></TitlesOfParts></Properties>'
           % (n, ''.join('<vt:lpstr>%s</vt:lpstr>' % t for t in titles)))
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        z.writestr("[Content_Types].xml", ''.join(ct))
        z.writestr("_rels/.rels", HEAD + '<Relationships xmlns="%s">'
                   '<Relationship Id="rId1" Type="%s/officeDocument" Target="xl/workbook.xml"/>'
                   '<Relationship Id="rId2" Type="%s/extended-properties" Target="docProps/app.xml"/>'
                   '</Relationships>' % (PKG_REL, REL, REL))
        z.writestr("docProps/app.xml", app)
        z.writestr("xl/workbook.xml", workbook)
        z.writestr("xl/_rels/workbook.xml.rels", ''.join(rels))
        z.writestr("xl/styles.xml", STYLES)
        sheet_parts(z)
        sst_writer(z)


def many_sheets(out, count):
    def sheets(z):
        for i in range(1, count + 1):
            link = i % 2 == 0
            z.writestr("xl/worksheets/sheet%d.xml" % i, sheet_xml(i, i == 1, link))
            if link:
                z.writestr("xl/worksheets/_rels/sheet%d.xml.rels" % i, HEAD +
                           '<Relationships xmlns="%s"><Relationship Id="rId1" Type="%s/hyperlink" '
                           'Target="https://example.com/pictures/%d.jpg" TargetMode="External"/>'
                           '</Relationships>' % (PKG_REL, REL, i))

    def sst(z):
        z.writestr("xl/sharedStrings.xml", HEAD + '<sst xmlns="%s" count="%d" uniqueCount="2">'
                   '<si><t>name</t></si><si><t>https://example.com/picture.jpg</t></si></sst>'
                   % (MAIN, 2 * count))

    write_package(out, ["Sheet%d" % i for i in range(1, count + 1)], sheets, sst)


PIECES = {
    "ab": ["<si><t>a</t></si>", "<si><t>b</t></si>"],
    "empty": ["<si/>", "<si><t/></si>", "<si><t></t></si>"],
}


def tiny_strings(out, items, kind):
    pieces = PIECES[kind]
    rng = random.Random(7)

    def sheets(z):
        cells = ''.join('<row r="%d"><c r="A%d" t="s"><v>%d</v></c></row>' % (r, r, index)
                        for r, index in enumerate((0, 1, items // 2, items - 1), 1))
        z.writestr("xl/worksheets/sheet1.xml", HEAD + '<worksheet xmlns="%s"><sheetData>%s'
                   '</sheetData></worksheet>' % (MAIN, cells))

    def sst(z):
        with z.open("xl/sharedStrings.xml", "w", force_zip64=True) as f:
            f.write((HEAD + '<sst xmlns="%s" count="%d" uniqueCount="%d">'
                     % (MAIN, items, items)).encode())
            left = items
            while left:
                n = min(left, 1 << 20)
                f.write(''.join(rng.choices(pieces, k=n)).encode())
                left -= n
            f.write(b"</sst>")

    write_package(out, ["Strings"], sheets, sst)


def main():
    kind, out = sys.argv[1], sys.argv[2]
    if kind == "sheets":
        many_sheets(out, int(sys.argv[3]))
    elif kind == "strings":
        tiny_strings(out, int(sys.argv[3]), sys.argv[4])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
