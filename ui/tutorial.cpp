#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>
#include <QUrl>

#include "core/error.h"
#include "core/log.h"
#include "core/settings.h"
#include "ui/log_view.h"
#include "ui/vantorix_app.h"

namespace vantorix::ui {

namespace {

// TUTORIAL_URL as an address for the browser. A file address is built from
// its path, so folder names holding "#", "?" or "%" still name the page.
QUrl tutorial_address() {
    const QString url = QString::fromStdString(TUTORIAL_URL());
    const QString file_scheme = QStringLiteral("file://");
    if (url.startsWith(file_scheme)) return QUrl::fromLocalFile(url.mid(file_scheme.size()));
    return QUrl(url);
}

QString tutorial_html() {
    // The link carries the encoded address, which reads the same as
    // TUTORIAL_URL for plain ASCII paths.
    const QString url = tutorial_address().toString(QUrl::FullyEncoded).toHtmlEscaped();
    QString html;
    html +=
        QStringLiteral("<h3>") + QString::fromUtf8(TITLE).toHtmlEscaped() + QStringLiteral("</h3>");
    html += QStringLiteral("<p>1. 选择包含图片链接的Excel文件</p>");
    html += QStringLiteral("<p>2. 选择导出位置</p>");
    html += QStringLiteral("<p>3. 设置EXCEL中图片高度</p>");
    html += QStringLiteral("<p>4. 点击开始按钮进行处理</p>");
    html += QStringLiteral("<p><br>教程: <a href=\"") + url +
            QStringLiteral("\">点击查看图文教程</a></p>");
    return html;
}

}  // namespace

void VantorixApp::show_tutorial() {
    try {
        QMessageBox box(this);
        box.setWindowTitle(QStringLiteral("使用教程"));
        box.setIcon(QMessageBox::NoIcon);
        box.setTextFormat(Qt::RichText);
        box.setText(tutorial_html());
        QPushButton* guide = box.addButton(QStringLiteral("图文教程"), QMessageBox::ActionRole);
        box.addButton(QStringLiteral("关闭"), QMessageBox::RejectRole);
        box.exec();
        if (box.clickedButton() == guide) {
            desktop.open_url(tutorial_address());
            append_log_line(result_text, QStringLiteral("已打开教程页面"));
        }
    } catch (...) {
        const std::string reason = describe(std::current_exception());
        append_log_line(result_text,
                        QStringLiteral("打开教程出错: ") + QString::fromStdString(reason));
        log::error("显示教程时出错: " + reason);
    }
}

}  // namespace vantorix::ui
