#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "core/run_mode.h"
#include "tests/support/environment.h"
#include "tests/support/paths.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
namespace vt = vantorix::testing;
using vantorix::testing::TempDir;
using vantorix::testing::write_file;

namespace {

// A writability answer made up by the test: only the paths listed are
// writable, whatever the file system says (so the choice can be checked
// for any user, root included).
vantorix::WritableTest only(std::set<std::string> writable) {
    return [writable](const std::string& path) { return writable.count(path) > 0; };
}

}  // namespace

TEST(StateLocation, AgreementFileStaysBesideTheProgramWhereItCanBeWritten) {
    TempDir t;
    // Chinese folder names: paths are UTF-8 on every system.
    const std::string own = (t / fs::u8path("程序")).u8string(),
                      user = (t / fs::u8path("用户")).u8string();
    fs::create_directories(fs::u8path(own));
    const std::string own_file = vt::joined(own, "disclaimer_config.json");
    const std::string user_file = vt::joined(user, "disclaimer_config.json");
    write_file(t / "plain", "x");
    const std::string plain = (t / "plain").u8string();

    struct Case {
        const char* what;
        std::string own_dir, user_dir;
        bool file_there;
        std::set<std::string> writable;
        std::string expected;
    };
    const Case cases[] = {
        {"folder writable", own, user, false, {own}, own_file},
        {"folder read-only", own, user, false, {}, user_file},
        {"read-only folder, writable file", own, user, true, {own_file}, own_file},
        {"read-only folder and file", own, user, true, {}, user_file},
        {"no per-user folder known", own, "", false, {}, own_file},
        {"missing folder", (t / "none").u8string(), user, false, {}, user_file},
        {"a file where the folder should be", plain, user, false, {plain}, user_file},
    };
    for (const Case& c : cases) {
        if (c.file_there)
            write_file(own_file, "{}");
        else
            fs::remove(fs::u8path(own_file));
        EXPECT_EQ(
            vantorix::state_file(c.own_dir, c.user_dir, "disclaimer_config.json", only(c.writable)),
            c.expected)
            << c.what;
    }
}

// In folders with Chinese names, as a program unpacked on a Chinese
// desktop and a per-user folder under a Chinese user name are.
TEST(StateLocation, LogsGoBesideTheExecutableOrToThePerUserFolder) {
    TempDir t;
    const std::string exe_dir = (t / fs::u8path("程序 目录")).u8string(),
                      user = (t / fs::u8path("张三") / "vantorix").u8string();
    fs::create_directories(fs::u8path(exe_dir));
    vt::set_env("VANTORIX_LOG_DIR", exe_dir);
    vantorix::set_user_data_directory(user);
    EXPECT_EQ(vantorix::log_directory(only({exe_dir})), exe_dir);
    EXPECT_EQ(vantorix::log_directory(only({})), user);
    // Nothing known per user: the executable's directory, as ever.
    vantorix::set_user_data_directory("");
    EXPECT_EQ(vantorix::log_directory(only({})), exe_dir);
    EXPECT_EQ(vantorix::state_directory(exe_dir, "", only({})), exe_dir);
    vt::unset_env("VANTORIX_LOG_DIR");
}

// Whether the tests run as root, whom mode bits do not stop: on Linux, or
// under Wine, which keeps a file's read-only attribute as its mode bits.
bool run_by_root() {
#ifdef _WIN32
    return vantorix::testing::run_process({"/usr/bin/id", "-u"}).out == "0\n";  // Wine only
#else
    return geteuid() == 0;
#endif
}

// What the system answers; mode bits do not stop root, so those cases are
// asked only of other users.
TEST(StateLocation, WritabilityIsAskedOfTheSystem) {
    TempDir t;
    write_file(t / "file", "x");
    EXPECT_TRUE(vantorix::path_writable(t.str()));
    EXPECT_TRUE(vantorix::path_writable((t / "file").u8string()));
    EXPECT_FALSE(vantorix::path_writable((t / "missing").u8string()));
    EXPECT_FALSE(vantorix::path_writable((t / "file" / "below").u8string()));
    EXPECT_FALSE(vantorix::path_writable(""));
    if (!run_by_root()) {
#ifndef _WIN32
        // On Windows a folder's read-only attribute stops nobody; its access
        // rights do, which Wine keeps none of (the installed program's
        // folder is checked by scripts/windows/window_check.py instead).
        fs::create_directories(t / "locked");
        fs::permissions(t / "locked", fs::perms::owner_write, fs::perm_options::remove);
        EXPECT_FALSE(vantorix::path_writable((t / "locked").u8string()));
#endif
        fs::permissions(t / "file", fs::perms::owner_write, fs::perm_options::remove);
        EXPECT_FALSE(vantorix::path_writable((t / "file").u8string()));
    }
}
