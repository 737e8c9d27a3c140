#include "core/settings.h"

#include <filesystem>
#include <string>

#include "core/run_mode.h"

namespace fs = std::filesystem;

namespace vantorix {

namespace {

// The built-in paths, worked out from the application directory on first
// use and kept for the rest of the run.
struct BuiltInPaths {
    std::string disclaimer_config;
    std::string tutorial_url;
};

BuiltInPaths compute_built_in_paths() {
    BuiltInPaths paths;
    fs::path dir = fs::path(application_directory());
    // Beside the program's own files where they can be written, as always;
    // in the per-user folder for an install the user cannot write.
    paths.disclaimer_config =
        state_file(dir.u8string(), user_data_directory(), DISCLAIMER_FILE_NAME);
    std::string p = (dir / TUTORIAL_FILE_NAME).generic_string();
    if (!p.empty() && p.front() != '/') p = "/" + p;  // Windows drive paths
    paths.tutorial_url = "file://" + p;
    return paths;
}

BuiltInPaths& built_in_paths() {
    static BuiltInPaths paths = compute_built_in_paths();
    return paths;
}

}  // namespace

const std::string& DISCLAIMER_CONFIG() {
    return built_in_paths().disclaimer_config;
}

const std::string& TUTORIAL_URL() {
    return built_in_paths().tutorial_url;
}

void reload_built_in_paths() {
    built_in_paths() = compute_built_in_paths();
}

}  // namespace vantorix
