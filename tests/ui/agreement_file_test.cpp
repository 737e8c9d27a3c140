/*
 * Checks how the agreement becomes text, is saved, and is read back as a yes or no. AppDir
 * supplies the folders that saving and checking work in, and a LogCapture set up before the call
 * shows what was logged. A missing file, or a well-formed one that does not agree, is silent; one
 * that cannot be read or parsed logs an error and counts as not agreed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "core/log.h"
#include "tests/support/log_capture.h"
#include "tests/ui/ui_fixture.h"
#include "ui/agreement_file.h"

using namespace vantorix;
using vantorix::testing::AppDir;
using vantorix::testing::LogCapture;
using vantorix::testing::read_file;
using vantorix::testing::write_file;

namespace {
// Both are compared as prefixes, since the description that follows differs with the cause.
const char* const kReadFailed = "读取免责声明配置失败: ";
const char* const kSaveFailed = "保存免责声明配置失败: ";
}  // namespace

TEST(AgreementFile, TextIsIndentedOrderedUnescapedWithoutFinalLineBreak) {
    EXPECT_EQ(ui::agreement_file_text("2026-03-04 05:06:07"),
              "{\n  \"disclaimer_accepted\": true,\n  \"accept_time\": \"2026-03-04 05:06:07\"\n}");
    EXPECT_EQ(ui::agreement_file_text("二〇二六"),
              "{\n  \"disclaimer_accepted\": true,\n  \"accept_time\": \"二〇二六\"\n}");
}

TEST(AgreementFile, SavingWritesTheCurrentTimeAndReplacesEarlierContent) {
    AppDir dir;
    // Longer than the new text, so a save that did not truncate would leave x's at the end and
    // fail the full match below.
    write_file(dir.agreement_file(), std::string(500, 'x'));
    LogCapture log;
    ui::save_disclaimer_agreement();
    std::string text = read_file(dir.agreement_file());
    EXPECT_TRUE(std::regex_match(
        text, std::regex("\\{\n  \"disclaimer_accepted\": true,\n  \"accept_time\": "
                         "\"\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\"\n\\}")))
        << text;
    EXPECT_TRUE(log.records().empty());
    EXPECT_TRUE(ui::check_disclaimer_agreement());
}

TEST(AgreementFile, MissingFileIsNotAgreedAndLogsNothing) {
    AppDir dir;
    LogCapture log;
    EXPECT_FALSE(ui::check_disclaimer_agreement());
    EXPECT_TRUE(log.records().empty());
}

// The value's truth counts, not its type: null, zero and empty strings, arrays or objects are a
// no, other values a yes. So the string "false" agrees because it is not empty, and [false]
// because it holds one element.
TEST(AgreementFile, TruthOfTheAcceptedMember) {
    struct Case {
        const char* content;
        bool agreed;
    };
    const Case cases[] = {
        {R"({"disclaimer_accepted": true})", true},
        {R"({"disclaimer_accepted": false})", false},
        {R"({"disclaimer_accepted": null})", false},
        {R"({"disclaimer_accepted": 0})", false},
        {R"({"disclaimer_accepted": 0.0})", false},
        {R"({"disclaimer_accepted": 1})", true},
        {R"({"disclaimer_accepted": -3})", true},
        {R"({"disclaimer_accepted": 0.25})", true},
        {R"({"disclaimer_accepted": 18446744073709551615})", true},
        {R"({"disclaimer_accepted": ""})", false},
        {R"({"disclaimer_accepted": "false"})", true},
        {R"({"disclaimer_accepted": "同意"})", true},
        {R"({"disclaimer_accepted": []})", false},
        {R"({"disclaimer_accepted": [false]})", true},
        {R"({"disclaimer_accepted": {}})", false},
        {R"({"disclaimer_accepted": {"a": 0}})", true},
        {R"({"accept_time": "2026-01-01 08:00:00"})", false},
        {R"({})", false},
    };
    AppDir dir;
    for (const Case& c : cases) {
        write_file(dir.agreement_file(), c.content);
        LogCapture log;
        EXPECT_EQ(ui::check_disclaimer_agreement(), c.agreed) << c.content;
        EXPECT_TRUE(log.records().empty()) << c.content;
    }
}

TEST(AgreementFile, UnreadableOrMalformedFileLogsAndIsNotAgreed) {
    // The second and third are valid JSON but no objects, which is an error, unlike an object that
    // lacks the member. The last is a file without bytes, which logs, unlike a missing file.
    const std::string cases[] = {
        "not json at all",
        "[true]",
        "\"disclaimer_accepted\"",
        "{\"disclaimer_accepted\": \"\xff\xfe\"}",  // not UTF-8
        "{\"disclaimer_accepted\": true",           // cut short
        "",
    };
    AppDir dir;
    for (const std::string& content : cases) {
        write_file(dir.agreement_file(), content);
        LogCapture log;
        EXPECT_FALSE(ui::check_disclaimer_agreement()) << content;
        auto errors = log.messages(log::Level::Error);
        // Stops at a wrong count, as errors[0] would be out of range with nothing logged.
        ASSERT_EQ(errors.size(), 1u) << content;
        EXPECT_EQ(errors[0].rfind(kReadFailed, 0), 0u) << errors[0];
        EXPECT_GT(errors[0].size(), std::string(kReadFailed).size()) << "no description";
    }

    // Something that exists but is no file.
    std::filesystem::remove(dir.agreement_file());
    // A folder in the file's place exists but cannot be read, so it must log rather than pass as
    // missing.
    std::filesystem::create_directory(dir.agreement_file());
    LogCapture log;
    EXPECT_FALSE(ui::check_disclaimer_agreement());
    EXPECT_TRUE(log.contains_prefix(log::Level::Error, kReadFailed));
}

TEST(AgreementFile, SavingWhereNoFolderCanBeWrittenLogsAndGoesOn) {
    // Neither the application directory nor the per-user folder can be made.
    AppDir dir("file.txt/sub", "file.txt/vantorix");
    // A plain file where a parent folder is needed makes creating that folder fail even for root,
    // whom permission bits would not stop.
    write_file(dir.temp() / "file.txt", "x");
    write_file(dir.user_temp() / "file.txt", "x");
    LogCapture log;
    ui::save_disclaimer_agreement();
    auto errors = log.messages(log::Level::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind(kSaveFailed, 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find("disclaimer_config.json"), std::string::npos) << errors[0];
    EXPECT_FALSE(ui::check_disclaimer_agreement());
}
