#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "core/run_mode.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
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
    const std::string own = (t / "share").string(), user = (t / "user").string();
    fs::create_directories(own);
    const std::string own_file = own + "/disclaimer_config.json";
    const std::string user_file = user + "/disclaimer_config.json";
    write_file(t / "plain", "x");
    const std::string plain = (t / "plain").string();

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
        {"missing folder", (t / "none").string(), user, false, {}, user_file},
        {"a file where the folder should be", plain, user, false, {plain}, user_file},
    };
    for (const Case& c : cases) {
        if (c.file_there)
            write_file(own_file, "{}");
        else
            fs::remove(own_file);
        EXPECT_EQ(
            vantorix::state_file(c.own_dir, c.user_dir, "disclaimer_config.json", only(c.writable)),
            c.expected)
            << c.what;
    }
}

TEST(StateLocation, LogsGoBesideTheExecutableOrToThePerUserFolder) {
    TempDir t;
    const std::string exe_dir = t.str(), user = (t / "user").string();
    setenv("VANTORIX_LOG_DIR", exe_dir.c_str(), 1);
    vantorix::set_user_data_directory(user);
    EXPECT_EQ(vantorix::log_directory(only({exe_dir})), exe_dir);
    EXPECT_EQ(vantorix::log_directory(only({})), user);
    // Nothing known per user: the executable's directory, as ever.
    vantorix::set_user_data_directory("");
    EXPECT_EQ(vantorix::log_directory(only({})), exe_dir);
    EXPECT_EQ(vantorix::state_directory(exe_dir, "", only({})), exe_dir);
    unsetenv("VANTORIX_LOG_DIR");
}

// What the system answers; mode bits do not stop root, so those two cases
// are asked only of other users.
TEST(StateLocation, WritabilityIsAskedOfTheSystem) {
    TempDir t;
    write_file(t / "file", "x");
    EXPECT_TRUE(vantorix::path_writable(t.str()));
    EXPECT_TRUE(vantorix::path_writable((t / "file").string()));
    EXPECT_FALSE(vantorix::path_writable((t / "missing").string()));
    EXPECT_FALSE(vantorix::path_writable((t / "file" / "below").string()));
    EXPECT_FALSE(vantorix::path_writable(""));
    if (geteuid() != 0) {
        fs::create_directories(t / "locked");
        fs::permissions(t / "locked", fs::perms::owner_write, fs::perm_options::remove);
        fs::permissions(t / "file", fs::perms::owner_write, fs::perm_options::remove);
        EXPECT_FALSE(vantorix::path_writable((t / "locked").string()));
        EXPECT_FALSE(vantorix::path_writable((t / "file").string()));
    }
}
