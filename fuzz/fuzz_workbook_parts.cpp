// Builds a workbook from arbitrary part texts and processes it as the job
// does. Mutating a zip file's bytes rarely gets past its checksums, so this
// target lets the fuzzer edit the parts themselves: the input is a list of
// parts, each "=== <name>\n" followed by its bytes up to the next "\n=== ",
// zipped here into the workbook file.
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_start.h"
#include "fuzz/fuzz_temp.h"
#include "fuzz/workbook_walk.h"

using namespace vantorix;

namespace {

constexpr std::string_view MARK = "=== ";

bool zip_parts(std::string_view input, const std::string& path) {
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip) return false;
    std::size_t at = input.substr(0, MARK.size()) == MARK ? 0 : input.find("\n=== ");
    if (at != std::string_view::npos && at != 0) ++at;
    while (at != std::string_view::npos && at < input.size()) {
        const std::size_t name_start = at + MARK.size();
        const std::size_t name_end = input.find('\n', name_start);
        if (name_end == std::string_view::npos) break;
        const std::string name(input.substr(name_start, name_end - name_start));
        std::size_t next = input.find("\n=== ", name_end);
        const std::string_view body =
            input.substr(name_end + 1, next == std::string_view::npos ? std::string_view::npos
                                                                      : next - name_end - 1);
        zip_source_t* source = zip_source_buffer(zip, body.data(), body.size(), 0);
        if (source && zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0)
            zip_source_free(source);
        at = next == std::string_view::npos ? next : next + 1;
    }
    // The buffers must stay alive until here: zip_close reads them.
    const bool ok = zip_close(zip) == 0;
    if (!ok) zip_discard(zip);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::start_quietly_with_images();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::clear_scratch();
    const std::string path = (fuzz::scratch_dir() / "in.xlsx").string();
    if (!zip_parts(std::string_view(reinterpret_cast<const char*>(data), size), path)) return 0;
    fuzz::process_workbook(path);
    return 0;
}
