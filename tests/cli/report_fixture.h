// Reading a CSV report back with Python's csv module, for the report tests.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "tests/support/process.h"

namespace vantorix::testing {

using CsvRows = std::vector<std::vector<std::string>>;

// The rows of the report at `path`, the header row first; fails the test
// when the file has no byte-order mark or is no valid CSV.
inline CsvRows read_report(const std::string& path) {
    auto r = run_process({VANTORIX_TEST_PYTHON, CLI_TEST_DIR "/read_csv.py", path});
    if (r.exit_code != 0) {
        ADD_FAILURE() << "Python's csv module could not read " << path << ":\n" << r.err;
        return {};
    }
    const nlohmann::json read = nlohmann::json::parse(r.out);
    EXPECT_TRUE(read["bom"].get<bool>()) << path << " has no UTF-8 byte-order mark";
    return read["rows"].get<CsvRows>();
}

inline const std::vector<std::string> REPORT_HEADER = {"工作表", "单元格", "链接",      "结果",
                                                       "原因",   "原图",   "压缩后图片"};

}  // namespace vantorix::testing
