// Built-in settings of the program. The program has no settings file; these
// values are fixed at build time, apart from the paths, which are worked out
// once from the application directory.
#pragma once

#include <array>
#include <string>

namespace vantorix {

// Largest size of a compressed picture, in pixels.
inline constexpr int MAX_WIDTH = 1920;
inline constexpr int MAX_HEIGHT = 2600;
// Quality (1..100) of every JPEG that compression writes.
inline constexpr int JPEG_QUALITY = 70;
// zlib level (0..9) of every PNG that compression writes.
inline constexpr int PNG_COMPRESS_LEVEL = 3;

// Main window title and tutorial heading.
inline constexpr const char* TITLE = "Vantorix v4.0";
// Support contact's messenger ID, shown in the support panel.
inline constexpr const char* WEIXIN = "vantorix-help";

// Domains of image content-delivery networks whose addresses are taken as
// pictures without asking the server. Lower case.
inline constexpr std::array<const char*, 1> IMAGE_CDN_DOMAINS = {"img.vantorix-cdn.com"};

// Name of the agreement file inside the application directory.
inline constexpr const char* DISCLAIMER_FILE_NAME = "disclaimer_config.json";
// Name of the tutorial page inside the application directory.
inline constexpr const char* TUTORIAL_FILE_NAME = "tutorial/index.html";

// Absolute path of the agreement file: the application directory joined
// with "disclaimer_config.json" where the program may write it there;
// otherwise the same name in the per-user folder (user_data_directory), so
// an install the user cannot write asks once per user.
const std::string& DISCLAIMER_CONFIG();

// Address of the tutorial page: a file address inside the application
// directory, so the tutorial opens without a network.
const std::string& TUTORIAL_URL();

// Works DISCLAIMER_CONFIG and TUTORIAL_URL out again from the current
// application directory and per-user folder. The entry calls it once it has
// set the per-user folder; tests that point VANTORIX_APP_DIR at a fresh
// folder call it, on the window's thread.
void reload_built_in_paths();

}  // namespace vantorix
