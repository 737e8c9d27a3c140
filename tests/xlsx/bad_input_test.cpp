// Files that are not workbooks, or broken or hostile ones, fail with a clear
// description instead of crashing or hanging.
#include <gtest/gtest.h>

#include "core/error.h"
#include "tests/xlsx/fixtures.h"
#include "xlsx/workbook.h"

namespace vantorix::xlsx {

using testing::fixture;

// The rows share one call and one exception type, so the fragment of the message is what tells one
// cause from another, such as a truncated archive from an encrypted one.
TEST(BadInput, LoadFailsWithADescription) {
    struct Case {
        const char* file;
        const char* description_part;
    } cases[] = {
        {"missing.xlsx", "无法打开文件"},
        {"bad_text.xlsx", "不是 zip 压缩包"},
        {"bad_empty.xlsx", "不是 zip 压缩包"},
        {"bad_truncated.xlsx", "zip 压缩包已损坏"},
        {"bad_encrypted.xlsx", "已加密"},
        {"bad_xls.xlsx", ".xls"},
        {"bad_no_types.xlsx", "[Content_Types].xml"},
        {"bad_sheet_xml.xlsx", "XML 内容有误 (xl/worksheets/sheet1.xml)"},
        {"bad_deep.xlsx", "嵌套过深"},
        {"bad_bomb.xlsx", "解压后过大"},
        {"strict_doctype.xlsx", "不支持 DOCTYPE 声明"},
        {"rows_swapped_doctype.xlsx", "不支持 DOCTYPE 声明"},
    };
    for (const auto& c : cases) {
        try {
            Workbook::load(fixture(c.file));
            // Reached when load returns; it records the failure without leaving the loop, so the
            // remaining files are still tried.
            ADD_FAILURE() << c.file << " loaded";
        } catch (const Error& e) {
            // Searching for a fragment leaves the rest of the wording free to change.
            EXPECT_NE(std::string(e.what()).find(c.description_part), std::string::npos)
                << c.file << ": " << e.what();
        }
    }
}

}  // namespace vantorix::xlsx
