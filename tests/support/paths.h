// Paths as the program forms them in its lines and logs: a folder and a name
// joined by std::filesystem, so with the system's separator ("\" on Windows).
#pragma once

#include <filesystem>
#include <string>

namespace vantorix::testing {

inline std::string joined(const std::string& folder, const std::string& name) {
    return (std::filesystem::u8path(folder) / std::filesystem::u8path(name)).u8string();
}

}  // namespace vantorix::testing
