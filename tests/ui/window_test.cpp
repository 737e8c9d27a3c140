#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>

#include <cstdlib>
#include <memory>

#include "app/log.h"
#include "tests/support/log_capture.h"
#include "tests/ui/ui_fixture.h"
#include "ui/vantorix_app.h"

using namespace vantorix;
using vantorix::testing::AppDir;
using vantorix::testing::LogCapture;

namespace {

class Window : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::make_unique<AppDir>();
        dir_->accept_agreement();
        dir_->copy_icons();
    }
    std::unique_ptr<AppDir> dir_;
};

QStringList group_titles(const QWidget& window) {
    QStringList titles;
    for (auto* g : window.findChildren<QGroupBox*>()) titles << g->title();
    return titles;
}

}  // namespace

TEST_F(Window, StartsInItsInitialState) {
    ui::VantorixApp w;
    EXPECT_EQ(w.windowTitle(), "Vantorix v4.0");
    EXPECT_EQ(w.minimumSize(), QSize(580, 800));
    EXPECT_EQ(w.size(), QSize(580, 800));
    EXPECT_FALSE(w.windowIcon().isNull());
    EXPECT_EQ(group_titles(w),
              QStringList({"选择文件", "设置", "处理状态", "运行结果", "售后支持"}));

    EXPECT_TRUE(w.file_path->text().isEmpty());
    EXPECT_TRUE(w.output_path->text().isEmpty());
    EXPECT_TRUE(w.file_path->isReadOnly());
    EXPECT_TRUE(w.output_path->isReadOnly());
    QStringList heights;
    for (int i = 0; i < w.height_combo->count(); ++i) heights << w.height_combo->itemText(i);
    EXPECT_EQ(heights, QStringList({"20", "30", "50", "100", "200", "300", "400", "500"}));
    EXPECT_EQ(w.height_combo->currentText(), "100");
    EXPECT_FALSE(w.height_combo->isEditable());
    EXPECT_TRUE(w.default_rename_radio->isChecked());
    EXPECT_FALSE(w.custom_rename_radio->isChecked());
    EXPECT_FALSE(w.column_input->isEnabled());
    EXPECT_TRUE(w.column_input->text().isEmpty());
    EXPECT_EQ(w.column_input->placeholderText(), "如: A");

    EXPECT_EQ(w.current_row_label->text(), "当前处理Excel行数: 0");
    EXPECT_EQ(w.current_sheet_label->text(), "当前Sheet名称: 无");
    EXPECT_EQ(w.success_count_label->text(), "下载图片成功数量: 0");
    EXPECT_EQ(w.failed_count_label->text(), "下载图片失败数量: 0");
    EXPECT_EQ(w.total_count_label->text(), "共计处理图片链接: 0");
    EXPECT_EQ(w.current_row, "0");
    EXPECT_TRUE(w.current_sheet.isEmpty());
    EXPECT_EQ(w.success_count + w.failed_count + w.total_count, 0);

    EXPECT_EQ(w.start_btn->text(), "开始");
    EXPECT_EQ(w.start_btn->size(), QSize(200, 60));
    EXPECT_TRUE(w.start_btn->isEnabled());
    EXPECT_EQ(w.status_label->text(), "就绪");
    EXPECT_TRUE(w.result_text->isReadOnly());
    EXPECT_TRUE(w.result_text->toPlainText().isEmpty());
    EXPECT_EQ(w.tutorial_btn->text(), "使用教程");
    EXPECT_EQ(w.tutorial_btn->height(), 60);

    // The support panel names the contact between full-width brackets.
    EXPECT_NE(w.support_text->toPlainText().indexOf(QString("（") + WEIXIN + "）"), -1);
}

TEST_F(Window, RenameCheckBoxesStayExclusive) {
    enum Box { Default, Custom };
    struct Case {
        const char* name;
        bool custom_before;  // else the default rule is on
        Box clicked;
        bool default_after, custom_after, column_enabled_after;
    };
    const Case cases[] = {
        {"tick custom", false, Custom, false, true, true},
        {"tick default", true, Default, true, false, false},
        {"untick default", false, Default, true, false, false},
        {"untick custom", true, Custom, true, false, false},
    };
    for (const Case& c : cases) {
        ui::VantorixApp w;
        if (c.custom_before) w.custom_rename_radio->click();
        ASSERT_EQ(w.default_rename_radio->isChecked(), !c.custom_before) << c.name;
        ASSERT_EQ(w.custom_rename_radio->isChecked(), c.custom_before) << c.name;
        w.column_input->setText("AB");
        (c.clicked == Default ? w.default_rename_radio : w.custom_rename_radio)->click();
        EXPECT_EQ(w.default_rename_radio->isChecked(), c.default_after) << c.name;
        EXPECT_EQ(w.custom_rename_radio->isChecked(), c.custom_after) << c.name;
        EXPECT_EQ(w.column_input->isEnabled(), c.column_enabled_after) << c.name;
        EXPECT_EQ(w.column_input->text(), "AB") << c.name << ": the text is never cleared";
    }
}

TEST_F(Window, MissingPicturesGiveWarningsAndTheQrPlaceholder) {
    dir_.reset();
    dir_ = std::make_unique<AppDir>();
    dir_->accept_agreement();  // no icons folder at all
    LogCapture log;
    ui::VantorixApp w;
    auto warnings = log.messages(log::Level::Warning);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].rfind("加载图标失败: ", 0), 0u) << warnings[0];
    EXPECT_EQ(warnings[1].rfind("加载二维码图片失败: ", 0), 0u) << warnings[1];
    EXPECT_TRUE(w.tutorial_btn->icon().isNull());
    EXPECT_EQ(w.qr_label->text(), "二维码");
    EXPECT_TRUE(w.qr_label->alignment() & Qt::AlignHCenter);
    EXPECT_TRUE(w.windowIcon().isNull());  // the toolkit's default
}

TEST_F(Window, UndecodablePictureIsReportedLikeAMissingOne) {
    dir_.reset();
    dir_ = std::make_unique<AppDir>();
    dir_->accept_agreement();
    dir_->copy_icons("weixin.jpg");
    vantorix::testing::write_file(dir_->path() / "icons" / "weixin.jpg", "not a picture");
    LogCapture log;
    ui::VantorixApp w;
    auto warnings = log.messages(log::Level::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("加载二维码图片失败: ", 0), 0u) << warnings[0];
    EXPECT_EQ(w.qr_label->text(), "二维码");
    EXPECT_FALSE(w.tutorial_btn->icon().isNull());
}

TEST_F(Window, PicturesLoadWithoutWarnings) {
    LogCapture log;
    ui::VantorixApp w;
    EXPECT_TRUE(log.records().empty());
    EXPECT_FALSE(w.tutorial_btn->icon().isNull());
    QPixmap qr = w.qr_label->pixmap(Qt::ReturnByValue);
    EXPECT_FALSE(qr.isNull());
    EXPECT_EQ(qr.size(), QSize(80, 80));  // the square code fills the box
}

TEST_F(Window, SizesFollowTheSystemName) {
    struct Case {
        const char* system;
        int settings_min, support_text, support_min, final_spacing;
    };
    const Case cases[] = {
        {"Darwin", 100, 85, 105, 3},
        {"Linux", 120, 95, 120, 5},
        {"Windows", 120, 95, 120, 5},
    };
    for (const Case& c : cases) {
        setenv("VANTORIX_SYSTEM_NAME", c.system, 1);
        ui::VantorixApp w;
        unsetenv("VANTORIX_SYSTEM_NAME");
        EXPECT_EQ(w.settings_group->minimumHeight(), c.settings_min) << c.system;
        EXPECT_EQ(w.support_text->minimumHeight(), c.support_text) << c.system;
        EXPECT_EQ(w.support_text->maximumHeight(), c.support_text) << c.system;
        EXPECT_NE(
            w.support_group->styleSheet().indexOf(QString("min-height: %1px;").arg(c.support_min)),
            -1)
            << c.system;
        QLayout* main_layout = w.centralWidget()->layout();
        QLayoutItem* last = main_layout->itemAt(main_layout->count() - 1);
        ASSERT_NE(last->spacerItem(), nullptr) << c.system;
        EXPECT_EQ(last->spacerItem()->sizeHint().height(), c.final_spacing) << c.system;
        // The support group's style sheet minimum takes effect.
        w.show();
        EXPECT_GE(w.support_group->height(), c.support_min) << c.system;
        w.hide();
    }
}

TEST_F(Window, ClosingIsAlwaysAccepted) {
    ui::VantorixApp w;
    w.show();
    EXPECT_TRUE(w.close());
    EXPECT_FALSE(w.isVisible());
}
