// The building blocks of the reader: formula shifting, dates, number
// formats, text escapes, the streaming XML reader and the sorting of a
// sheet whose rows are out of order.
#include <gtest/gtest.h>

#include "core/error.h"
#include "xlsx/detail/formula_shift.h"
#include "xlsx/detail/number_formats.h"
#include "xlsx/detail/sheet_order.h"
#include "xlsx/detail/xml_scanner.h"
#include "xlsx/detail/xml_text.h"

namespace vantorix::xlsx::detail {

// A dollar sign pins the part after it: $A1+A$1 moved by 3 rows and 3 columns becomes $A4+D$1.
// Text that merely looks like a reference has to stay as it is: quoted strings, the function name
// LOG10, the exponent in 1.5E+10 and table column names. A1 moved up one row would land on row 0,
// so it turns into #REF!.
TEST(FormulaShift, MovesRelativePartsOnly) {
    struct Case {
        const char* formula;
        int rows, columns;
        const char* expected;
    } cases[] = {
        {"B1*2+$B$1", 1, 0, "B2*2+$B$1"},
        {"SUM(A1:B2)", 2, 1, "SUM(B3:C4)"},
        {"$A1+A$1", 3, 3, "$A4+D$1"},
        {"'My Sheet'!A1&\"A1\"", 1, 1, "'My Sheet'!B2&\"A1\""},
        {"Sheet2!C3", 0, 1, "Sheet2!D3"},
        {"LOG10(A1)", 1, 0, "LOG10(A2)"},
        {"SUM(A:A)+SUM(1:1)", 1, 1, "SUM(B:B)+SUM(2:2)"},
        {"A1*1.5E+10", 1, 0, "A2*1.5E+10"},
        {"Table1[[#This Row],[A1]]", 1, 0, "Table1[[#This Row],[A1]]"},
        {"A1", -1, 0, "#REF!"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shift_formula(c.formula, c.rows, c.columns), c.expected) << c.formula;
}

// The 1900 system counts a 29 February 1900 that did not exist, so serial 59 is 28 February and 61
// is 1 March. In the 1904 system day 0 is 1 January 1904. The fraction is the time of day: 0.5 is
// 12:00. A serial of 0.999999999 has to round up to the same result as serial 1, while 0.25 falls
// on 1899-12-30.
TEST(Dates, SerialNumbersInBothSystems) {
    struct Case {
        double serial;
        bool date1904;
        const char* expected;
    } cases[] = {
        {1, false, "1900-01-01 00:00:00"},
        {59, false, "1900-02-28 00:00:00"},
        {61, false, "1900-03-01 00:00:00"},
        {45000, false, "2023-03-15 00:00:00"},
        {45322.354166666664, false, "2024-01-31 08:30:00"},
        {0, true, "1904-01-01 00:00:00"},
        {1.5, true, "1904-01-02 12:00:00"},
        {0.999999999, false, "1900-01-01 00:00:00"},
        {0.25, false, "1899-12-30 06:00:00"},
    };
    for (const auto& c : cases) {
        DateTime dt;
        ASSERT_TRUE(date_time_from_serial(c.serial, c.date1904, dt)) << c.serial;
        EXPECT_EQ(dt.to_string(), c.expected) << c.serial;
    }
    DateTime dt;
    // Serials out of range and unreadable text are reported by a false return, not by an
    // exception, so callers must check it before using dt.
    EXPECT_FALSE(date_time_from_serial(-1, false, dt));
    EXPECT_FALSE(date_time_from_serial(1e12, false, dt));
    ASSERT_TRUE(date_time_from_iso("2024-01-31T08:30:05.25Z", dt));
    // The text form drops the fraction of a second; .25 survives only in the microsecond field, as
    // 250000.
    EXPECT_EQ(dt.to_string(), "2024-01-31 08:30:05");
    EXPECT_EQ(dt.microsecond, 250000);
    EXPECT_FALSE(date_time_from_iso("yesterday", dt));
}

TEST(NumberFormats, DateCodes) {
    // An elapsed-time part such as [h] counts as a date code although it is in brackets.
    for (const char* code : {"yyyy-mm-dd", "h:mm", "[h]:mm:ss", "[$-804]yyyy\"年\"m\"月\"d\"日\"",
                             "[Red]d/m/yy;@", "mm:ss.0"})
        EXPECT_TRUE(is_date_format_code(code)) << code;
    // Letters in quotes, after a backslash or in a colour name are not date parts: the d in "day",
    // \d and [Red] must not turn a number into a date.
    for (const char* code : {"General", "0.00", "#,##0;[Red]-#,##0", "\"day\" 0", "0.0E+00",
                             "[Blue]0%", "\\d0", "_-* #,##0_-"})
        EXPECT_FALSE(is_date_format_code(code)) << code;
    // Built-in formats are recognised by their number alone, without a format code to inspect.
    EXPECT_TRUE(is_builtin_date_format(14));
    EXPECT_TRUE(is_builtin_date_format(31));
    EXPECT_TRUE(is_builtin_date_format(57));
    EXPECT_FALSE(is_builtin_date_format(0));
    EXPECT_FALSE(is_builtin_date_format(49));
}

TEST(XmlText, CellTextSurvivesEscaping) {
    for (std::string text :
         {std::string("a & <b> \"c\""), std::string("line\nbreak\ttab"), std::string("bell\x07"),
          std::string("_x0041_ stays literal"), std::string("中文 😀"), std::string()}) {
        // Reading back undoes the two layers in reverse: XML entities first, then the _xHHHH_
        // codes. A text that already contains _x0041_ must be escaped as well, or it would come
        // back as the letter A.
        std::string escaped = escape_cell_text(text);
        EXPECT_EQ(decode_code_escapes(unescaped(escaped)), text) << escaped;
    }
    // D83D and DE00 are the two halves of a UTF-16 surrogate pair and must be joined into one
    // character, U+1F600, before being written as UTF-8.
    EXPECT_EQ(decode_code_escapes("a_x000D_b_xD83D__xDE00_"), "a\rb😀");
    EXPECT_EQ(unescaped("&#x4E2D;&#25991;&amp;"), "中文&");
    // XML predefines just five named entities, and nbsp is not among them.
    EXPECT_THROW(unescaped("&nbsp;"), Error);
    EXPECT_EQ(format_number(75.0), "75");
    // Enough digits are written for the text to read back as the same double, while a whole number
    // gets no decimal point.
    EXPECT_EQ(format_number(100.0 / 7), "14.285714285714286");
}

TEST(XmlScanner, TokensKeepTheirBytes) {
    std::string xml =
        "<?xml version=\"1.0\"?>\n<a:root xmlns:a=\"u\"><b x='1>2' y=\"&amp;\"/><!-- c "
        "--><c>t&lt;<![CDATA[<raw>]]></c></a:root>";
    StringSource source(xml);
    XmlScanner x(source, "test");
    std::string joined;
    std::string text;
    using K = XmlScanner::Kind;
    while (x.next() != K::eof) {
        // Joining the raw bytes of the tokens must rebuild the input exactly, including quote
        // style and the comment, so that a part can be copied through unchanged.
        joined += x.raw();
        if (x.kind() == K::start && x.local_name() == "b") {
            std::string_view v;
            ASSERT_TRUE(x.attribute("x", v));
            // The > inside the quotes must not end the tag.
            EXPECT_EQ(v, "1>2");
            EXPECT_TRUE(x.self_closing());
            // The root is level 1, and a self-closing element still counts as a level of its own.
            EXPECT_EQ(x.level(), 2);
        }
        // Character data and CDATA both add to the text, but entities are decoded only in the
        // former: t&lt; gives "t<" and the CDATA section gives "<raw>" as it stands.
        if (x.kind() == K::text) x.append_text(text);
    }
    EXPECT_EQ(joined, xml);
    EXPECT_EQ(text, "t<<raw>");
}

TEST(XmlScanner, BrokenMarkupIsAnError) {
    // The faults show at different points, such as a missing end tag at the end of input or a
    // second root after the first closes, so the loop below reads until something throws.
    for (const char* xml : {"<a><b></a>", "<a>", "<a x=\"1></a>", "", "<a/><b/>", "text",
                            "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>"}) {
        StringSource source(xml);
        XmlScanner x(source, "test");
        EXPECT_THROW(
            {
                while (x.next() != XmlScanner::Kind::eof) {
                }
            },
            Error)
            << xml;
    }
}

}  // namespace vantorix::xlsx::detail

namespace vantorix::xlsx::detail {

TEST(XmlScanner, SkipsPlainElementsWholeAndFallsBackOtherwise) {
    std::string big;
    // 100000 copies of 8 bytes make 800000 bytes, so the skip has to carry on across reads.
    for (int i = 0; i < 100000; ++i) big += "<c>x</c>";  // more than one read
    // A plain search for </r> would be misled by the CDATA and nested cases, ending the element
    // too early; the comment also rules out the quick way.
    for (const char* inner : {"", "<!-- note -->", "<![CDATA[</r>]]>", "<r>nested</r>"}) {
        std::string xml = "<root><r a=\"1\">" + big + inner + "</r><z/></root>";
        StringSource source(xml);
        XmlScanner x(source, "test");
        using K = XmlScanner::Kind;
        std::string joined;
        while (x.next() != K::eof) {
            joined += x.raw();
            // The level test keeps the nested r, at level 3, from being skipped itself.
            if (x.kind() == K::start && x.name() == "r" && x.level() == 2) {
                bool skipped = x.skip_element();
                EXPECT_EQ(skipped, std::string(inner).empty()) << inner;
                if (skipped) {
                    // After a skip the current token is the end tag, with raw covering everything
                    // passed over. The top of the loop added just the start tag, so the rest is
                    // added here.
                    joined += x.raw();
                    EXPECT_EQ(x.kind(), K::end);
                    EXPECT_EQ(x.level(), 2);
                } else {
                    // A refused skip must leave the scanner on the start tag, so that the loop can
                    // go on token by token and lose nothing.
                    std::string_view a;
                    ASSERT_TRUE(x.attribute("a", a)) << "the start tag stays readable";
                    EXPECT_EQ(a, "1");
                }
            }
        }
        EXPECT_EQ(joined, xml) << inner;
    }
}

TEST(SheetOrder, SortsRowsAndCellsKeepingWhatSpreadsheetProgramsRead) {
    // Prefixed names; row 3 first, then an unnumbered row (4), then row 1
    // twice (hidden first, with a spans hint), cells out of order, a cell
    // repeated, an unnumbered cell and a row's extension list.
    const std::string part =
        "<x:worksheet xmlns:x=\"urn:main\"><x:sheetData>"
        "<x:row r=\"3\"><x:c r=\"B3\"><x:v>1</x:v></x:c><x:c r=\"A3\"><x:v>2</x:v></x:c>"
        "</x:row>"
        "<x:row><x:c r=\"C4\" s=\"1\"/><x:c><x:v>5</x:v></x:c></x:row>"
        "<x:row r=\"1\" hidden=\"1\" spans=\"1:1\"><x:c r=\"A1\"><x:v>old</x:v></x:c></x:row>"
        "<x:row r=\"1\"><x:c r=\"A1\"><x:v>new</x:v></x:c><x:c r=\"B1\"><x:v>6</x:v></x:c>"
        "<x:extLst/></x:row>"
        "</x:sheetData></x:worksheet>";
    // The scanner must stand on the sheetData start tag when the sorter takes over; the budget
    // limits how much content it may hold while sorting.
    auto sorted = [&](std::uint64_t budget) {
        StringSource source(part);
        XmlScanner x(source, "sheet.xml");
        while (x.next() != XmlScanner::Kind::eof)
            if (x.kind() == XmlScanner::Kind::start && x.local_name() == "sheetData")
                return sorted_sheet_data(x, "S", budget);
        return std::string();
    };
    // The unnumbered row follows row 3 and becomes 4, and its unnumbered cell follows C4 and
    // becomes D4. The two rows numbered 1 merge: hidden stays from the first, the later A1 wins,
    // and the spans hint is dropped because 1:1 would not cover B1.
    EXPECT_EQ(sorted(1 << 20),
              "<x:sheetData>"
              "<x:row r=\"1\" hidden=\"1\"><x:c r=\"A1\"><x:v>new</x:v></x:c>"
              "<x:c r=\"B1\"><x:v>6</x:v></x:c><x:extLst/></x:row>"
              "<x:row r=\"3\"><x:c r=\"A3\"><x:v>2</x:v></x:c><x:c r=\"B3\"><x:v>1</x:v></x:c>"
              "</x:row>"
              "<x:row r=\"4\"><x:c r=\"C4\" s=\"1\"/><x:c r=\"D4\"><x:v>5</x:v></x:c></x:row>"
              "</x:sheetData>");
    try {
        // These rows need more than 300, so sorting must stop with an error instead of returning
        // part of the sheet.
        sorted(300);
        ADD_FAILURE() << "held past the budget";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "工作表 S 的行未按顺序排列，且内容过多，无法读取");
    }
}

}  // namespace vantorix::xlsx::detail
