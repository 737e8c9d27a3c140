// The main window laid out from its content: at the usual and at a 1.5
// times larger font, on whatever screen the run has (offscreen 800 x 600,
// or a virtual 1366 x 768 display from fit_on_screen.sh), nothing is cut,
// overlaps or leaves the screen, and the log view is the part that gives up
// height. The agreement dialog likewise fits the screen, centred, and its
// text scrolls only where the screen has no room for it. With
// VANTORIX_FIT_SHOTS set to a folder, the windows are also saved there as
// pictures.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QtTest/QTest>

#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>

#include "tests/ui/ui_fixture.h"
#include "tests/ui/widget_faults.h"
#include "tests/ui/window_peer.h"
#include "ui/disclaimer_dialog.h"
#include "ui/vantorix_app.h"

using namespace vantorix;
using vantorix::testing::AppDir;
using vantorix::testing::BoxWatcher;
using vantorix::testing::describe;
using vantorix::testing::is_scrolled_content;
using vantorix::testing::placement_faults;
using vantorix::testing::reach_of;

namespace {

// The application font scaled by `factor` for the life of the object (the
// program sets 10 points at start; 1.5 times that is what a 144-dpi screen
// gives).
class ScaledFont {
  public:
    explicit ScaledFont(double factor) : old_(QApplication::font()) {
        QFont font = old_;
        font.setPointSizeF(old_.pointSizeF() * factor);
        QApplication::setFont(font);
    }
    ~ScaledFont() { QApplication::setFont(old_); }
    ScaledFont(const ScaledFont&) = delete;
    ScaledFont& operator=(const ScaledFont&) = delete;

  private:
    QFont old_;
};

QWidget* page_of(ui::VantorixApp& w) {
    auto* scroll = qobject_cast<QScrollArea*>(w.centralWidget());
    return scroll ? scroll->widget() : nullptr;
}

// Whole lines of text the log view shows at once.
int log_lines(const QTextEdit* log) {
    const int view =
        log->viewport()->height() - 2 * static_cast<int>(log->document()->documentMargin());
    return view / log->fontMetrics().lineSpacing();
}

bool is_text_widget(const QWidget* widget) {
    return qobject_cast<const QLabel*>(widget) || qobject_cast<const QAbstractButton*>(widget);
}

// Everything that is wrong with the laid-out window, one line each: a widget
// outside its parent, or outside the window or the scrolled content that
// holds it; a widget smaller than its layout's least size; two sibling
// labels or buttons on top of each other; a single-line label or a check
// box whose text does not fit.
QStringList layout_faults(ui::VantorixApp& w) {
    QStringList found;
    QWidget* page = page_of(w);
    if (page == nullptr) return {"no scrolled page in the window"};
    for (QWidget* child : w.findChildren<QWidget*>()) {
        if (!child->isVisible() || child->isWindow()) continue;
        const QRect in_window(child->mapTo(&w, QPoint(0, 0)), child->size());
        if (!is_scrolled_content(child) && !reach_of(child, &w).contains(in_window))
            found << describe(child) + " outside the window or its scrolled page";
        found << placement_faults(child, child != page && !is_scrolled_content(child));
        if (auto* label = qobject_cast<QLabel*>(child)) {
            const bool one_line = !label->wordWrap() && label->pixmap(Qt::ReturnByValue).isNull() &&
                                  !label->text().contains('\n');
            const int advance = label->fontMetrics().horizontalAdvance(label->text());
            if (one_line && advance > label->contentsRect().width())
                found << describe(child) + QString(" text %1 wide in %2")
                                               .arg(advance)
                                               .arg(label->contentsRect().width());
        }
        if (auto* box = qobject_cast<QCheckBox*>(child)) {
            if (box->width() < box->sizeHint().width())
                found << describe(child) + QString(" %1 wide, its text needs %2")
                                               .arg(box->width())
                                               .arg(box->sizeHint().width());
        }
    }
    for (QWidget* parent : w.findChildren<QWidget*>()) {
        QList<QWidget*> texts;
        for (QWidget* c : parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (c->isVisible() && is_text_widget(c)) texts << c;
        for (int i = 0; i < texts.size(); ++i)
            for (int j = i + 1; j < texts.size(); ++j)
                if (texts[i]->geometry().intersects(texts[j]->geometry()))
                    found << describe(texts[i]) + " overlaps " + describe(texts[j]);
    }
    return found;
}

QString describe_rect(const QRect& r) {
    return QString("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Everything that is wrong with the shown agreement dialog, one line each:
// the box off the screen's free area or off its centre; a widget outside
// the box or its parent, or smaller than its least size; the two buttons on
// top of each other; the text cut (narrower or shorter than it needs) or
// taller than its view without a scroll bar to reach the rest.
QStringList dialog_faults(ui::DisclaimerDialog& d) {
    QStringList found;
    const QRect free = d.screen()->availableGeometry();
    const QRect frame = d.frameGeometry();
    if (!free.contains(frame))
        found << "box " + describe_rect(frame) + " outside the free area " + describe_rect(free);
    const QPoint off = frame.center() - free.center();
    if (qAbs(off.x()) > 2 || qAbs(off.y()) > 2)
        found << QString("box centred %1,%2 off the free area's centre").arg(off.x()).arg(off.y());

    auto* area = d.findChild<QScrollArea*>();
    QWidget* text = area ? area->widget() : nullptr;
    if (!text || !text->isVisible()) return found << "no agreement text in a scroll area";
    for (QWidget* child : d.findChildren<QWidget*>()) {
        if (!child->isVisible() || child->isWindow() || child == text) continue;
        if (!d.rect().contains(QRect(child->mapTo(&d, QPoint(0, 0)), child->size())))
            found << describe(child) + " outside the box";
        found << placement_faults(child, true);
    }
    for (QPushButton* b : {d.reject_button, d.accept_button})
        if (!b->isVisible()) found << describe(b) + " hidden";
    if (d.reject_button->geometry().intersects(d.accept_button->geometry()))
        found << "the buttons overlap";

    const QSize needs(text->hasHeightForWidth() ? 0 : text->sizeHint().width(),
                      text->hasHeightForWidth() ? text->heightForWidth(text->width())
                                                : text->sizeHint().height());
    const QWidget* view = area->viewport();
    if (text->width() < needs.width() || text->width() > view->width())
        found << QString("text %1 wide in a view %2 wide, needs %3")
                     .arg(text->width())
                     .arg(view->width())
                     .arg(needs.width());
    if (text->height() < needs.height())
        found << QString("text %1 high, needs %2").arg(text->height()).arg(needs.height());
    const QScrollBar* bar = area->verticalScrollBar();
    const int hidden = text->height() - view->height();
    if (hidden > 0 && (!bar->isVisible() || bar->maximum() < hidden))
        found << QString("%1 pixels of text out of reach").arg(hidden);
    return found;
}

class WindowFit : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::make_unique<AppDir>();
        dir_->accept_agreement();
        dir_->copy_icons();
    }
    std::unique_ptr<AppDir> dir_;
};

struct FontCase {
    const char* name;
    double factor;
};
const FontCase kFonts[] = {{"96 dpi", 1.0}, {"144 dpi", 1.5}};

}  // namespace

TEST_F(WindowFit, OpensOnTheScreenWithNothingCutOrOverlapping) {
    for (const FontCase& c : kFonts) {
        ScaledFont font(c.factor);
        ui::VantorixApp w;
        ui::WindowTestPeer p(w);
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w)) << c.name;
        QTest::qWait(50);  // the window system's answer to the placement

        const QRect free = w.screen()->availableGeometry();
        EXPECT_TRUE(free.contains(w.frameGeometry()))
            << c.name << ": window " << w.frameGeometry().x() << "," << w.frameGeometry().y() << " "
            << w.frameGeometry().width() << "x" << w.frameGeometry().height()
            << ", screen's free area " << free.width() << "x" << free.height();
        const QStringList faults = layout_faults(w);
        EXPECT_TRUE(faults.isEmpty()) << c.name << ":\n" << faults.join("\n").toStdString();

        // On a screen of 1366 x 768 or more (less a panel: 680 high), at 96
        // dpi or at 144 (1.5 times larger: the screen's scale or the font's),
        // the log shows at least twelve lines, at the opening size and with
        // the window as large as the screen's free area (maximized). At 96
        // dpi the left column does not scroll either.
        const double scale = w.devicePixelRatioF();
        const double magnification = scale * w.logicalDpiY() / 96.0 * c.factor;
        if (free.width() * scale >= 1366 && free.height() * scale >= 680 && magnification <= 1.5) {
            EXPECT_GE(log_lines(p.result_text), 12) << c.name;
            if (magnification == 1.0 && free.height() >= 700) {
                EXPECT_EQ(p.controls_scroll->verticalScrollBar()->maximum(), 0) << c.name;
            }
            const QRect opening = w.geometry();
            w.setGeometry(free.marginsRemoved(w.windowHandle()->frameMargins()));
            QApplication::sendPostedEvents();
            QApplication::processEvents();
            EXPECT_GE(log_lines(p.result_text), 12) << c.name << ", maximized";
            std::cout << "[ info ] " << c.name << ": the log shows " << log_lines(p.result_text)
                      << " lines maximized, ";
            w.setGeometry(opening);
            QApplication::sendPostedEvents();
            QApplication::processEvents();
            std::cout << log_lines(p.result_text) << " at the opening size " << w.width() << "x"
                      << w.height() << "\n";
        }
        // The page scrolls only where the screen has no room for it.
        QWidget* page = page_of(w);
        ASSERT_NE(page, nullptr);
        const QSize least = page->minimumSizeHint();
        auto* scroll = qobject_cast<QScrollArea*>(w.centralWidget());
        if (scroll->verticalScrollBar()->maximum() > 0) {
            EXPECT_EQ(page->height(), least.height()) << c.name;
        }
        if (scroll->horizontalScrollBar()->maximum() > 0) {
            EXPECT_EQ(page->width(), least.width()) << c.name;
        }

        if (const char* shots = std::getenv("VANTORIX_FIT_SHOTS")) {
            const QString name = QString("%1/main-window-%2x%3-%4.png")
                                     .arg(QString::fromLocal8Bit(shots))
                                     .arg(w.screen()->size().width())
                                     .arg(w.screen()->size().height())
                                     .arg(QString(c.name).remove(' '));
            EXPECT_TRUE(w.grab().save(name, "PNG")) << name.toStdString();
        }
    }
}

// Every pixel of height or width the window gains or loses is the log
// view's, until the left column reaches its least height: then that column
// scrolls by itself and the log keeps the right column's height. The
// splitter moves width between the columns, never below the left one's
// least width.
TEST_F(WindowFit, TheLogViewTakesTheRoom) {
    for (const FontCase& c : kFonts) {
        ScaledFont font(c.factor);
        ui::VantorixApp w;
        ui::WindowTestPeer p(w);
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w)) << c.name;
        QWidget* page = page_of(w);
        ASSERT_NE(page, nullptr);
        QWidget* controls = p.controls_scroll->widget();
        const int column_least = controls->minimumSizeHint().height();
        const int column_wish = controls->sizeHint().height();
        const int chrome = w.height() - w.centralWidget()->height();
        w.setMinimumSize(0, 0);

        auto resize_page = [&](int width, int height) {
            w.resize(width, height + chrome);
            QApplication::sendPostedEvents();
            QApplication::processEvents();
        };
        auto left_heights = [&] {
            std::map<QString, int> heights;
            for (QWidget* child :
                 controls->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
                if (child->isVisible()) heights[describe(child)] = child->height();
            return heights;
        };
        const int width = page->minimumSizeHint().width() + 100;
        resize_page(width, column_wish + 200);
        const auto tall = left_heights();
        const int log_tall = p.result_text->height();
        const int log_wide = p.result_text->width();
        const int left_wide = p.controls_scroll->width();
        resize_page(width, column_wish + 80);
        EXPECT_EQ(p.result_text->height(), log_tall - 120) << c.name;
        EXPECT_EQ(left_heights(), tall) << c.name;
        resize_page(width + 150, column_wish + 80);
        EXPECT_EQ(p.result_text->width(), log_wide + 150) << c.name;
        EXPECT_EQ(p.controls_scroll->width(), left_wide) << c.name;

        // The user drags the splitter: 100 pixels to the left column and back,
        // then as far left as it goes.
        const QList<int> sizes = p.log_splitter->sizes();
        p.log_splitter->setSizes({sizes[0] + 100, sizes[1] - 100});
        EXPECT_EQ(p.result_text->width(), log_wide + 50) << c.name;
        p.log_splitter->setSizes({0, sizes[0] + sizes[1]});
        EXPECT_EQ(p.controls_scroll->width(), left_wide) << c.name;
        EXPECT_EQ(p.result_text->width(), log_wide + 150) << c.name;

        // Shorter than the left column: it scrolls with its widgets at their
        // least sizes (nothing cut: layout_faults), and the log keeps the
        // right column's height.
        resize_page(width, column_least - 100);
        EXPECT_GT(p.controls_scroll->verticalScrollBar()->maximum(), 0) << c.name;
        EXPECT_EQ(p.result_text->height(), log_tall - (column_wish + 200 - (column_least - 100)))
            << c.name;
        EXPECT_GE(p.result_text->height(), p.result_text->minimumHeight()) << c.name;
        const QStringList faults = layout_faults(w);
        EXPECT_TRUE(faults.isEmpty()) << c.name << ":\n" << faults.join("\n").toStdString();
    }
}

// The agreement dialog as the first start shows it, modally: the size a
// plain QMessageBox with the same content takes where that fits the screen,
// else the screen's free height with the text scrolling; centred on the free
// area either way, with nothing cut and both buttons in view.
TEST_F(WindowFit, TheAgreementDialogFitsTheScreenCentredAndScrollsItsTextWhenShort) {
    for (const FontCase& c : kFonts) {
        ScaledFont font(c.factor);
        QMessageBox plain;
        plain.setWindowTitle(QStringLiteral("🔒 使用协议"));
        plain.setIcon(QMessageBox::Information);
        plain.setTextFormat(Qt::RichText);
        plain.setText(ui::disclaimer_body_html());
        plain.addButton(QStringLiteral("暂不使用"), QMessageBox::ActionRole);
        plain.setDefaultButton(
            plain.addButton(QStringLiteral("同意并开始使用"), QMessageBox::ActionRole));
        plain.setStyleSheet(ui::disclaimer_style_sheet());
        plain.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&plain)) << c.name;
        const QSize plain_size = plain.size();
        plain.hide();

        ui::DisclaimerDialog d(nullptr);
        bool shown = false;
        BoxWatcher watcher([&](QMessageBox*) {
            shown = true;
            QTest::qWait(50);  // the window system's answer to the placement
            const QRect free = d.screen()->availableGeometry();
            const QSize room = free.size().shrunkBy(d.windowHandle()->frameMargins());
            const QStringList faults = dialog_faults(d);
            EXPECT_TRUE(faults.isEmpty()) << c.name << ":\n" << faults.join("\n").toStdString();
            const bool scrolls = d.findChild<QScrollArea*>()->verticalScrollBar()->isVisible();
            // A 1366 x 768 screen at 96 or 144 dpi (the screen's or the
            // font's), less a panel, has room for the whole text.
            const double scale = d.devicePixelRatioF();
            if (free.width() * scale >= 1366 && free.height() * scale >= 680 &&
                scale * d.logicalDpiY() / 96.0 * c.factor <= 1.5) {
                EXPECT_FALSE(scrolls) << c.name;
            }
            if (plain_size.width() <= room.width() && plain_size.height() <= room.height()) {
                EXPECT_EQ(d.size(), plain_size) << c.name;
                EXPECT_FALSE(scrolls) << c.name;
            } else if (scrolls) {
                EXPECT_EQ(d.height(), room.height()) << c.name;
            }
            EXPECT_EQ(d.focusWidget(), d.accept_button) << c.name;

            if (const char* shots = std::getenv("VANTORIX_FIT_SHOTS")) {
                const QString name = QString("%1/agreement-%2x%3-%4.png")
                                         .arg(QString::fromLocal8Bit(shots))
                                         .arg(d.screen()->size().width())
                                         .arg(d.screen()->size().height())
                                         .arg(QString(c.name).remove(' '));
                EXPECT_TRUE(d.grab().save(name, "PNG")) << name.toStdString();
            }
            d.reject_button->click();
        });
        EXPECT_EQ(d.exec(), QDialog::Rejected) << c.name;
        EXPECT_TRUE(shown) << c.name;
    }
}
