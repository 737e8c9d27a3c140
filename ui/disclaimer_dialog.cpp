#include "ui/disclaimer_dialog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QWindow>

#include "ui/agreement_file.h"

namespace vantorix::ui {

// The scroll area the agreement text stands in. While it does not scroll it
// asks the layout for exactly what the text asks, so the box is laid out as
// if the text stood in it directly; scrolling, it settles for a few lines
// and the text's full width, and takes whatever height the box gives it.
class AgreementTextArea : public QScrollArea {
  public:
    AgreementTextArea(QLabel* text, QWidget* parent) : QScrollArea(parent), text_(text) {
        setObjectName(QStringLiteral("agreement_text_area"));
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setWidgetResizable(true);
        setWidget(text);
        // The box's white shows through, as behind a label of its own.
        text->setAutoFillBackground(false);
        viewport()->setAutoFillBackground(false);
    }

    void set_scrolls(bool on) {
        if (on == scrolls_) return;
        scrolls_ = on;
        updateGeometry();
    }

    // The text's own size hints are cached by the layout through this area,
    // so a change of wrapping is passed on here.
    void set_word_wrap(bool on) {
        if (on == text_->wordWrap()) return;
        text_->setWordWrap(on);
        updateGeometry();
    }

    QSize minimumSizeHint() const override {
        const QSize text = text_->minimumSizeHint();
        if (!scrolls_) return text;
        const int lines = 3 * text_->fontMetrics().lineSpacing();
        return {text.width() + verticalScrollBar()->sizeHint().width(), qMin(text.height(), lines)};
    }
    QSize sizeHint() const override { return scrolls_ ? minimumSizeHint() : text_->sizeHint(); }
    bool hasHeightForWidth() const override { return !scrolls_ && text_->hasHeightForWidth(); }
    int heightForWidth(int width) const override {
        return scrolls_ ? -1 : text_->heightForWidth(width);
    }

  private:
    QLabel* text_;
    bool scrolls_ = false;
};

namespace {

// The window system's frame around `widget` (nothing until it is known).
QMargins frame_margins(const QWidget* widget) {
    const QWindow* window = widget->windowHandle();
    return window ? window->frameMargins() : QMargins();
}

}  // namespace

QString disclaimer_body_html() {
    static const char* const kParagraph = "margin: 5px 0; font-size: 12px;";
    auto p = [](const QString& text) {
        return QStringLiteral("<p style=\"%1\">%2</p>").arg(QLatin1String(kParagraph), text);
    };
    QString html;
    html += QStringLiteral("<div style=\"color: #2c3e50; line-height: 1.6; font-size: 12px;\">");
    html += QStringLiteral(
        "<h2 style=\"color: #3498db; text-align: center; margin-bottom: 20px; font-size: 16px;\">"
        "📋 Vantorix使用协议</h2>");

    html += QStringLiteral(
        "<div style=\"background: #f8f9fa; padding: 15px; border-radius: 8px; margin: 10px 0;\">"
        "<h3 style=\"color: #e74c3c; margin: 0 0 10px 0; font-size: 14px;\">🎯 核心提醒</h3>");
    html += p(QStringLiteral("• 本工具仅用于<strong>合法授权</strong>的图片链接处理"));
    html += p(QStringLiteral("• 请确保拥有所处理内容的<strong>使用权限</strong>"));
    html += p(QStringLiteral("• 禁止用于任何<strong>违法违规</strong>用途"));
    html += QStringLiteral("</div>");

    html += QStringLiteral(
        "<div style=\"background: #fff3cd; padding: 15px; border-radius: 8px; margin: 10px 0;\">"
        "<h3 style=\"color: #856404; margin: 0 0 10px 0; font-size: 14px;\">风险说明</h3>");
    html += p(QStringLiteral("• 本工具仅提供<strong>本地化处理</strong>功能，不存储任何数据"));
    html += p(QStringLiteral("• 因链接失效、网络问题等导致的处理失败，开发者不承担责任"));
    html += p(QStringLiteral("• 使用本工具产生的任何后果由<strong>用户自行承担</strong>"));
    html += QStringLiteral("</div>");

    html += QStringLiteral(
        "<div style=\"text-align: center; margin-top: 20px; padding: 10px; background: #e8f5e8; "
        "border-radius: 8px;\">"
        "<p style=\"margin: 0; color: #27ae60; font-weight: bold; font-size: 12px;\">"
        "🚀 点击\"同意并开始使用\"即表示您已阅读并同意本协议</p>"
        "</div>");
    html += QStringLiteral("</div>");
    return html;
}

QString disclaimer_style_sheet() {
    return QStringLiteral(
        "QMessageBox { min-width: 550px; min-height: 480px; background-color: #ffffff; "
        "border-radius: 10px; }\n"
        "QMessageBox QLabel { font-size: 12px; padding: 20px; background-color: transparent; }\n"
        "QMessageBox QPushButton { font-size: 12px; min-width: 120px; min-height: 40px; "
        "margin: 10px 5px; border-radius: 8px; font-weight: bold; }\n"
        "QMessageBox QPushButton[text=\"同意并开始使用\"] { background: qlineargradient(x1: 0, "
        "y1: 0, x2: 0, y2: 1, stop: 0 #27ae60, stop: 1 #2ecc71); color: white; border: none; }\n"
        "QMessageBox QPushButton[text=\"同意并开始使用\"]:hover { background: qlineargradient(x1: "
        "0, y1: 0, x2: 0, y2: 1, stop: 0 #2ecc71, stop: 1 #27ae60); }\n"
        "QMessageBox QPushButton[text=\"同意并开始使用\"]:pressed { background: "
        "qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #229954, stop: 1 #27ae60); }\n"
        "QMessageBox QPushButton[text=\"同意并开始使用\"]:disabled { background: #bdc3c7; color: "
        "#7f8c8d; }\n"
        "QMessageBox QPushButton[text=\"暂不使用\"] { background: #ecf0f1; color: #7f8c8d; "
        "border: 2px solid #bdc3c7; }\n"
        "QMessageBox QPushButton[text=\"暂不使用\"]:hover { background: #d5dbdb; border: 2px "
        "solid #95a5a6; }\n");
}

DisclaimerDialog::DisclaimerDialog(QWidget* parent) : QMessageBox(parent) {
    setWindowTitle(QStringLiteral("🔒 使用协议"));
    setIcon(QMessageBox::Information);
    setTextFormat(Qt::RichText);
    setText(disclaimer_body_html());
    // The text is shown by a label of ours, set up as the box's own, inside
    // a scroll area that takes the own label's place in the layout.
    if (auto* own = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        text_label_ = new QLabel;
        text_label_->setObjectName(QStringLiteral("agreement_text"));
        text_label_->setAlignment(own->alignment());
        text_label_->setIndent(own->indent());
        text_label_->setMargin(own->margin());
        text_label_->setContentsMargins(own->contentsMargins());
        text_label_->setOpenExternalLinks(own->openExternalLinks());
        text_label_->setTextInteractionFlags(own->textInteractionFlags());
        text_label_->setTextFormat(Qt::RichText);
        text_label_->setText(text());
        text_area_ = new AgreementTextArea(text_label_, this);
        put_text_in_layout();
    }
    reject_button = addButton(QStringLiteral("暂不使用"), QMessageBox::ActionRole);
    accept_button = addButton(QStringLiteral("同意并开始使用"), QMessageBox::ActionRole);
    setDefaultButton(accept_button);
    setStyleSheet(disclaimer_style_sheet());
}

bool pass_agreement_gate() {
    if (check_disclaimer_agreement()) return true;
    DisclaimerDialog dialog(nullptr);
    return dialog.exec() == QDialog::Accepted;
}

// QMessageBox builds its layout anew on a change of style, with its own
// label in it; the text area goes back into that label's place.
void DisclaimerDialog::put_text_in_layout() {
    auto* grid = qobject_cast<QGridLayout*>(layout());
    auto* own = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    if (!text_area_ || !grid || !own) return;
    text_label_->setTextInteractionFlags(own->textInteractionFlags());
    if (grid->indexOf(text_area_) >= 0) return;
    const int index = grid->indexOf(own);
    if (index < 0) return;
    int row = 0, column = 0, rows = 1, columns = 1;
    grid->getItemPosition(index, &row, &column, &rows, &columns);
    delete grid->takeAt(index);
    own->hide();
    grid->addWidget(text_area_, row, column, rows, columns);
    text_area_->show();
}

// Where the box fits the screen's free area (less the window frame) it gets
// the size QMessageBox would give it: the text on one line up to half the
// screen's width (at most 500 pixels), wrapped beyond that, at least the
// title's width, and the height the layout needs at that width. Where it
// does not, it may be as wide as the text on one line, within the free
// area, and if that is still too tall it takes the free height and the text
// scrolls.
void DisclaimerDialog::fit_to_screen() {
    QLayout* grid = layout();
    if (!text_area_ || !grid || !isVisible() || !screen()) return;
    const QRect area = screen()->availableGeometry();
    fitted_frame_ = frame_margins(this);
    const QSize room = area.size().shrunkBy(fitted_frame_);
    const int soft_limit = qMin(area.width() / 2, 500);
    const int hard_limit = area.width() <= 1024 ? area.width() : qMin(area.width() - 480, 1000);
    auto least_width = [grid] {
        grid->activate();
        return grid->totalMinimumSize().width();
    };
    auto height_at = [grid](int width) {
        grid->activate();
        return grid->hasHeightForWidth() ? grid->totalHeightForWidth(width)
                                         : grid->totalMinimumSize().height();
    };

    text_area_->set_scrolls(false);
    text_area_->set_word_wrap(false);
    const int one_line = least_width();
    int width = one_line;
    if (width > soft_limit) {
        text_area_->set_word_wrap(true);
        width = qMin(qMax(soft_limit, least_width()), hard_limit);
    }
    const QFontMetrics title_metrics(QApplication::font("QMdiSubWindowTitleBar"));
    width = qMax(width, qMin(title_metrics.horizontalAdvance(windowTitle()) + 50, hard_limit));
    int height = height_at(width);
    if (width > room.width() || height > room.height()) {
        const int scroll_bar = text_area_->verticalScrollBar()->sizeHint().width();
        text_area_->set_word_wrap(true);
        width = qMin(qMax(width, qMin(one_line + scroll_bar, hard_limit)), room.width());
        height = height_at(width);
        if (height > room.height()) {
            text_area_->set_scrolls(true);
            height = room.height();
        }
    }
    setFixedSize(width, height);
    QCoreApplication::removePostedEvents(this, QEvent::LayoutRequest);
}

void DisclaimerDialog::centre_on_screen() {
    if (!screen()) return;
    const QRect area = screen()->availableGeometry();
    const QSize outer = size().grownBy(fitted_frame_);
    move(area.x() + (area.width() - outer.width()) / 2,
         area.y() + (area.height() - outer.height()) / 2);
}

bool DisclaimerDialog::event(QEvent* event) {
    // QMessageBox sizes itself in these events; the fitting follows it.
    const bool handled = QMessageBox::event(event);
    switch (event->type()) {
        case QEvent::StyleChange:
            put_text_in_layout();
            break;
        case QEvent::Show:
            put_text_in_layout();
            fit_to_screen();
            centre_on_screen();
            break;
        case QEvent::LayoutRequest:
            put_text_in_layout();
            fit_to_screen();
            break;
        case QEvent::Move:
        case QEvent::Resize:
            // The window system has framed the box since it was fitted.
            if (isVisible() && frame_margins(this) != fitted_frame_) {
                fit_to_screen();
                centre_on_screen();
            }
            break;
        default:
            break;
    }
    return handled;
}

int DisclaimerDialog::exec() {
    accept_button->setEnabled(true);
    QMessageBox::exec();
    if (clickedButton() != accept_button) return QDialog::Rejected;
    save_disclaimer_agreement();
    return QDialog::Accepted;
}

}  // namespace vantorix::ui
