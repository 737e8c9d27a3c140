// Workbooks and pictures made for the job's tests with openpyxl and PIL, and
// what openpyxl reads back from a saved workbook.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "xlsx/workbook.h"

namespace vantorix::testing {

// Runs tests/job/make_workbook.py with `layout` (see the script); its paths
// are given as the script sees them.
inline void make_workbook(nlohmann::json layout, const TempDir& scratch) {
    if (layout.contains("path")) layout["path"] = host_path(layout["path"].get<std::string>());
    if (layout.contains("pictures"))
        for (auto& picture : layout["pictures"])
            picture["path"] = host_path(picture["path"].get<std::string>());
    auto layout_path = scratch / "layout.json";
    write_file(layout_path, layout.dump());
    auto r = run_process({VANTORIX_TEST_PYTHON, std::string(JOB_TEST_DIR) + "/make_workbook.py",
                          layout_path.u8string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
}

// Replaces, in the XML of the workbook at `path`, each placeholder text by
// the bytes given (tests/job/patch_xml_bytes.py): how the tests give the job
// bytes that are not UTF-8, which openpyxl refuses to write.
inline void patch_xml_bytes(const std::string& path,
                            const std::vector<std::pair<std::string, std::string>>& patches) {
    static const char* HEX = "0123456789abcdef";
    std::vector<std::string> argv = {VANTORIX_TEST_PYTHON,
                                     std::string(JOB_TEST_DIR) + "/patch_xml_bytes.py", path};
    for (const auto& [placeholder, bytes] : patches) {
        std::string hex;
        for (unsigned char c : bytes) hex += std::string{HEX[c >> 4], HEX[c & 15]};
        argv.push_back(placeholder);
        argv.push_back(hex);
    }
    auto r = run_process(argv);
    ASSERT_EQ(r.exit_code, 0) << r.err;
}

inline nlohmann::json read_back(const std::string& path) {
    auto r = run_process({VANTORIX_TEST_PYTHON, READ_BACK_SCRIPT, path});
    if (r.exit_code != 0) {
        ADD_FAILURE() << "openpyxl could not read " << path << ":\n" << r.err;
        return nlohmann::json::object();
    }
    return nlohmann::json::parse(r.out);
}

// The cell at (row, column) of `sheet`, taken from a walk over its rows.
inline xlsx::Cell walk_to(xlsx::Sheet& sheet, int row, int column) {
    auto cursor = sheet.rows();
    while (cursor.next())
        if (cursor.row().number() == row) return cursor.row().cell(column);
    ADD_FAILURE() << "row " << row << " not reached";
    return {};
}

}  // namespace vantorix::testing
