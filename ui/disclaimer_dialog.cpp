#include "ui/disclaimer_dialog.h"

#include <QPushButton>

#include "ui/agreement_file.h"

namespace vantorix::ui {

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

int DisclaimerDialog::exec() {
    accept_button->setEnabled(true);
    QMessageBox::exec();
    if (clickedButton() != accept_button) return QDialog::Rejected;
    save_disclaimer_agreement();
    return QDialog::Accepted;
}

}  // namespace vantorix::ui
