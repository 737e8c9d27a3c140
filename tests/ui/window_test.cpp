#include <gtest/gtest.h>

#include <QtTest/qtestspontaneevent.h>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QGlyphRun>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QRawFont>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTextEdit>
#include <QTextLayout>
#include <QWheelEvent>
#include <QtTest/QTest>

#include <algorithm>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/log.h"
#include "tests/support/log_capture.h"
#include "tests/ui/ui_fixture.h"
#include "tests/ui/widget_faults.h"
#include "tests/ui/window_peer.h"
#include "ui/vantorix_app.h"

using namespace vantorix;
using vantorix::testing::AppDir;
using vantorix::testing::describe;
using vantorix::testing::is_scrolled_content;
using vantorix::testing::LogCapture;
using vantorix::testing::placement_faults;
using vantorix::testing::reach_of;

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

}  // namespace

// Sizes in failure messages as "580x800".
void PrintTo(const QSize& size, std::ostream* out) {
    *out << size.width() << "x" << size.height();
}

namespace {

// The application font at `points`, in `family` or the system's default
// family, for the life of the object (the program sets 10 points at start).
class AppFont {
  public:
    explicit AppFont(int points, const QString& family = {}) : old_(QApplication::font()) {
        QFont font = old_;
        if (!family.isEmpty()) font.setFamily(family);
        font.setPointSize(points);
        QApplication::setFont(font);
    }
    ~AppFont() { QApplication::setFont(old_); }
    AppFont(const AppFont&) = delete;
    AppFont& operator=(const AppFont&) = delete;

  private:
    QFont old_;
};

// The families that draw `text` in the application font.
QStringList families_drawing(const QString& text) {
    QTextLayout layout(text, QApplication::font());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QStringList families;
    for (const QGlyphRun& run : layout.glyphRuns()) families << run.rawFont().familyName();
    return families;
}

// Each visible widget of `window` that reaches outside the window (or the
// scrolled content that holds it) or its parent, and so is cut off or hidden
// under a neighbour of its parent, or that is smaller than the least size
// its layout may give it.
QStringList cut_off_widgets(const QWidget& window) {
    QStringList found;
    for (const QWidget* child : window.findChildren<QWidget*>()) {
        if (!child->isVisible() || child->isWindow()) continue;
        const QRect in_window(child->mapTo(&window, QPoint(0, 0)), child->size());
        if (!is_scrolled_content(child) && !reach_of(child, &window).contains(in_window))
            found << describe(child) + " outside the window";
        found << placement_faults(child, !is_scrolled_content(child));
    }
    return found;
}

QWidget* page_of(QMainWindow& w) {
    return qobject_cast<QScrollArea*>(w.centralWidget())->widget();
}

QStringList group_titles(const QWidget& window) {
    QStringList titles;
    for (auto* g : window.findChildren<QGroupBox*>()) titles << g->title();
    return titles;
}

}  // namespace

TEST_F(Window, StartsInItsInitialState) {
    ui::VantorixApp w;
    ui::WindowTestPeer p(w);
    EXPECT_EQ(w.windowTitle(), "Vantorix v4.0");
    // As wide as the two columns need and 800 high, or taller where the left
    // column needs it, within the screen's free area.
    const QSize room = w.screen()->availableGeometry().size();
    const QSize least = page_of(w)->minimumSizeHint();
    const int border = w.style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, &w);
    EXPECT_GE(w.width(), std::min(room.width() - 2 * border, least.width()));
    EXPECT_LE(w.width(), room.width());
    if (room.height() >= 900 && least.height() < 700) {
        EXPECT_EQ(w.height(), 800);
    }
    EXPECT_LE(w.height(), room.height());
    EXPECT_FALSE(w.windowIcon().isNull());
    QStringList titles = group_titles(w);
    titles.sort();
    QStringList expected({"选择文件", "设置", "处理状态", "运行结果", "售后支持"});
    expected.sort();
    EXPECT_EQ(titles, expected);

    EXPECT_TRUE(p.file_path->text().isEmpty());
    EXPECT_TRUE(p.output_path->text().isEmpty());
    EXPECT_TRUE(p.file_path->isReadOnly());
    EXPECT_TRUE(p.output_path->isReadOnly());
    QStringList heights;
    for (int i = 0; i < p.height_combo->count(); ++i) heights << p.height_combo->itemText(i);
    EXPECT_EQ(heights, QStringList({"20", "30", "50", "100", "200", "300", "400", "500"}));
    EXPECT_EQ(p.height_combo->currentText(), "100");
    EXPECT_FALSE(p.height_combo->isEditable());
    EXPECT_TRUE(p.default_rename_radio->isChecked());
    EXPECT_FALSE(p.custom_rename_radio->isChecked());
    EXPECT_FALSE(p.column_input->isEnabled());
    EXPECT_TRUE(p.column_input->text().isEmpty());
    EXPECT_EQ(p.column_input->placeholderText(), "如: A");

    EXPECT_EQ(p.current_row_label->text(), "当前处理Excel行数: 0");
    EXPECT_EQ(p.current_sheet_label->text(), "当前Sheet名称: 无");
    EXPECT_EQ(p.success_count_label->text(), "下载图片成功数量: 0");
    EXPECT_EQ(p.failed_count_label->text(), "下载图片失败数量: 0");
    EXPECT_EQ(p.total_count_label->text(), "共计处理图片链接: 0");
    EXPECT_EQ(p.counters().current_row, "0");
    EXPECT_TRUE(p.counters().current_sheet.isEmpty());
    EXPECT_EQ(p.counters().success_count + p.counters().failed_count + p.counters().total_count, 0);

    EXPECT_EQ(p.start_btn->text(), "开始");
    EXPECT_EQ(p.start_btn->size(), QSize(200, 60));
    EXPECT_TRUE(p.start_btn->isEnabled());
    EXPECT_EQ(p.status_label->text(), "就绪");
    EXPECT_TRUE(p.result_text->isReadOnly());
    EXPECT_TRUE(p.result_text->toPlainText().isEmpty());
    EXPECT_EQ(p.tutorial_btn->text(), "使用教程");
    EXPECT_EQ(p.tutorial_btn->height(), 60);

    // The support panel names the contact between full-width brackets.
    EXPECT_NE(p.support_text->toPlainText().indexOf(QString("（") + WEIXIN + "）"), -1);
}

TEST_F(Window, NothingIsCutOffAtTheStartingSize) {
    {
        AppFont linux_default(10);
        const QStringList families = families_drawing("运行结果售后支持");
        ASSERT_FALSE(families.isEmpty());
        for (const QString& family : families)
            ASSERT_TRUE(family.startsWith("Noto Sans CJK"))
                << "the Chinese texts must be drawn by fonts-noto-cjk, not "
                << family.toStdString();
    }
    struct Case {
        const char* name;
        int points;
        const char* family;
    };
    const Case cases[] = {
        {"Linux default font, 10 points", 10, ""},
        {"Noto Sans CJK SC, 10 points", 10, "Noto Sans CJK SC"},
        {"default font, 4 points", 4, ""},
        {"default font, 12 points", 12, ""},
    };
    for (const Case& c : cases) {
        AppFont font(c.points, c.family);
        ui::VantorixApp w;
        ui::WindowTestPeer p(w);
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w)) << c.name;
        // The page in the window's scroll area holds every widget; it is at
        // least its least size (the window's scroll area scrolls where the
        // screen is smaller), and so is the left column's content.
        QWidget* page = page_of(w);
        const QSize needed = page->minimumSizeHint();
        EXPECT_GE(page->width(), needed.width()) << c.name;
        EXPECT_GE(page->height(), needed.height()) << c.name;
        QWidget* controls = p.controls_scroll->widget();
        EXPECT_GE(controls->width(), controls->minimumSizeHint().width()) << c.name;
        EXPECT_GE(controls->height(), controls->minimumSizeHint().height()) << c.name;
        const QStringList cut_off = cut_off_widgets(*page);
        EXPECT_TRUE(cut_off.isEmpty()) << c.name << ":\n" << cut_off.join("\n").toStdString();
        EXPECT_GE(p.result_text->height(), p.result_text->minimumSizeHint().height()) << c.name;
    }
}

// Turning the wheel over the height box or a naming box scrolls the left
// column and changes nothing; the height box takes the wheel only once it
// has keyboard focus (a click or Tab gives it).
TEST_F(Window, TheWheelScrollsPastValueWidgetsUnlessTheyHaveFocus) {
    ui::VantorixApp w;
    ui::WindowTestPeer p(w);
    w.setMinimumSize(0, 0);
    w.resize(w.width(), 300);  // the left column scrolls
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QScrollBar* bar = p.controls_scroll->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    auto turn = [](QWidget* over) {
        const QPoint at = over->rect().center();
        QWheelEvent wheel(at, over->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        // As from the window system: only such events travel on to the
        // parents (sendEvent would make it the program's own).
        QSpontaneKeyEvent::setSpontaneous(&wheel);
        QApplication::instance()->notify(over, &wheel);
    };

    EXPECT_EQ(p.height_combo->focusPolicy(), Qt::StrongFocus);
    turn(p.height_combo);
    EXPECT_EQ(p.height_combo->currentText(), "100");
    EXPECT_GT(bar->value(), 0);
    int scrolled = bar->value();
    turn(p.custom_rename_radio);
    EXPECT_FALSE(p.custom_rename_radio->isChecked());
    EXPECT_GT(bar->value(), scrolled);

    QApplication::setActiveWindow(&w);
    p.height_combo->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(p.height_combo->hasFocus());
    scrolled = bar->value();
    turn(p.height_combo);
    EXPECT_EQ(p.height_combo->currentText(), "200");
    EXPECT_EQ(bar->value(), scrolled);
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
        ui::WindowTestPeer p(w);
        if (c.custom_before) p.custom_rename_radio->click();
        ASSERT_EQ(p.default_rename_radio->isChecked(), !c.custom_before) << c.name;
        ASSERT_EQ(p.custom_rename_radio->isChecked(), c.custom_before) << c.name;
        p.column_input->setText("AB");
        (c.clicked == Default ? p.default_rename_radio : p.custom_rename_radio)->click();
        EXPECT_EQ(p.default_rename_radio->isChecked(), c.default_after) << c.name;
        EXPECT_EQ(p.custom_rename_radio->isChecked(), c.custom_after) << c.name;
        EXPECT_EQ(p.column_input->isEnabled(), c.column_enabled_after) << c.name;
        EXPECT_EQ(p.column_input->text(), "AB") << c.name << ": the text is never cleared";
    }
}

TEST_F(Window, MissingOrUndecodablePicturesGiveWarningsAndTheQrPlaceholder) {
    struct Case {
        const char* name;
        bool icons_folder;  // the program's icons, with a QR code that is no picture
        std::vector<std::string> warning_prefixes;
    };
    const Case cases[] = {
        {"no icons folder at all", false, {"加载图标失败: ", "加载二维码图片失败: "}},
        {"undecodable QR code", true, {"加载二维码图片失败: "}},
    };
    for (const Case& c : cases) {
        dir_.reset();
        dir_ = std::make_unique<AppDir>();
        dir_->accept_agreement();
        if (c.icons_folder) {
            dir_->copy_icons("weixin.jpg");
            vantorix::testing::write_file(dir_->path() / "icons" / "weixin.jpg", "not a picture");
        }
        LogCapture log;
        ui::VantorixApp w;
        ui::WindowTestPeer p(w);
        auto warnings = log.messages(log::Level::Warning);
        ASSERT_EQ(warnings.size(), c.warning_prefixes.size()) << c.name;
        for (size_t i = 0; i < warnings.size(); ++i)
            EXPECT_EQ(warnings[i].rfind(c.warning_prefixes[i], 0), 0u)
                << c.name << ": " << warnings[i];
        EXPECT_EQ(p.tutorial_btn->icon().isNull(), !c.icons_folder) << c.name;
        EXPECT_EQ(p.qr_label->text(), "二维码") << c.name;
        EXPECT_TRUE(p.qr_label->alignment() & Qt::AlignHCenter) << c.name;
        // Without a favicon the toolkit's default.
        EXPECT_EQ(w.windowIcon().isNull(), !c.icons_folder) << c.name;
    }
}

TEST_F(Window, PicturesLoadWithoutWarnings) {
    LogCapture log;
    ui::VantorixApp w;
    ui::WindowTestPeer p(w);
    EXPECT_TRUE(log.records().empty());
    EXPECT_FALSE(p.tutorial_btn->icon().isNull());
    QPixmap qr = p.qr_label->pixmap(Qt::ReturnByValue);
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
        ui::WindowTestPeer p(w);
        unsetenv("VANTORIX_SYSTEM_NAME");
        // At least that, and what its rows need at the font.
        EXPECT_GE(p.settings_group->minimumHeight(), c.settings_min) << c.system;
        EXPECT_GE(p.settings_group->minimumHeight(),
                  p.settings_group->layout()->minimumSize().height())
            << c.system;
        EXPECT_EQ(p.support_text->minimumHeight(), c.support_text) << c.system;
        EXPECT_EQ(p.support_text->maximumHeight(), c.support_text) << c.system;
        EXPECT_NE(
            p.support_group->styleSheet().indexOf(QString("min-height: %1px;").arg(c.support_min)),
            -1)
            << c.system;
        // The spacing closes the column that ends with the support panel.
        QLayout* column = p.support_group->parentWidget()->layout();
        QLayoutItem* last = column->itemAt(column->count() - 1);
        ASSERT_NE(last->spacerItem(), nullptr) << c.system;
        EXPECT_EQ(last->spacerItem()->sizeHint().height(), c.final_spacing) << c.system;
        // The support group's style sheet minimum takes effect.
        w.show();
        EXPECT_GE(p.support_group->height(), c.support_min) << c.system;
        w.hide();
    }
}

TEST_F(Window, ClosingIsAlwaysAccepted) {
    ui::VantorixApp w;
    w.show();
    EXPECT_TRUE(w.close());
    EXPECT_FALSE(w.isVisible());
}
