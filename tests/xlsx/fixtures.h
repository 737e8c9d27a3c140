// Fixture workbooks for the xlsx tests, an independent reader for what we
// write, and a look into the zip entries of a saved package.
#pragma once

#include <gtest/gtest.h>

#include <zip.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace vantorix::testing {

// The fixture workbooks and pictures, made at build time by
// tests/support/make_workbook_fixtures.py and
// tests/xlsx/make_structure_fixtures.py. Joined with '/', which both
// builds take, so that a program of the build machine can be handed it too.
inline std::string fixture(const std::string& name) {
    return std::string(XLSX_FIXTURE_DIR) + "/" + name;
}

// What openpyxl reads from the workbook at `path` (see read_back.py).
inline nlohmann::json read_back(const std::string& path) {
    auto r =
        run_process({VANTORIX_TEST_PYTHON, std::string(XLSX_TEST_DIR) + "/read_back.py", path});
    if (r.exit_code != 0) {
        ADD_FAILURE() << "openpyxl could not read " << path << ":\n" << r.err;
        return nlohmann::json::object();
    }
    return nlohmann::json::parse(r.out);
}

// One zip entry as stored: compression method, CRC, raw (still compressed)
// bytes and inflated bytes; `exists` is false when there is no such entry.
struct ZipEntry {
    bool exists = false;
    int method = -1;
    unsigned crc = 0;
    std::string raw;
    std::string data;
};

inline ZipEntry zip_entry(const std::string& path, const std::string& name) {
    ZipEntry e;
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (!z) return e;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat(z, name.c_str(), 0, &st) == 0) {
        e.exists = true;
        e.method = st.comp_method;
        e.crc = st.crc;
        for (int compressed : {1, 0}) {
            zip_file_t* f = zip_fopen(z, name.c_str(), compressed ? ZIP_FL_COMPRESSED : 0);
            std::string& out = compressed ? e.raw : e.data;
            char buf[65536];
            zip_int64_t n;
            while (f && (n = zip_fread(f, buf, sizeof buf)) > 0)
                out.append(buf, static_cast<std::size_t>(n));
            if (f) zip_fclose(f);
        }
    }
    zip_discard(z);
    return e;
}

inline std::vector<std::string> zip_names(const std::string& path) {
    std::vector<std::string> names;
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (!z) return names;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i)
        names.push_back(zip_get_name(z, i, 0));
    zip_discard(z);
    return names;
}

}  // namespace vantorix::testing
