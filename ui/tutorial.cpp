#include "ui/tutorial.h"

#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QString>

#include "core/log.h"
#include "core/settings.h"
#include "ui/result_boxes.h"

namespace vantorix::ui {

namespace {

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

QUrl tutorial_address() {
    const QString url = QString::fromStdString(TUTORIAL_URL());
    const QString file_scheme = QStringLiteral("file://");
    if (url.startsWith(file_scheme)) return QUrl::fromLocalFile(url.mid(file_scheme.size()));
    return QUrl(url);
}

bool ask_to_open_tutorial(QWidget* parent) {
    QMessageBox box(parent);
    box.setWindowTitle(QStringLiteral("使用教程"));
    box.setIcon(QMessageBox::NoIcon);
    box.setTextFormat(Qt::RichText);
    box.setText(tutorial_html());
    QPushButton* guide = box.addButton(QStringLiteral("图文教程"), QMessageBox::ActionRole);
    box.addButton(QStringLiteral("关闭"), QMessageBox::RejectRole);
    box.exec();
    return box.clickedButton() == guide;
}

void show_tutorial_failure(QWidget* parent, const QUrl& address) {
    // A local page reads best as its path; a web page as its address, with
    // Chinese readable but spaces encoded, so a copied address stays whole.
    const QString shown = address.isLocalFile() ? QDir::toNativeSeparators(address.toLocalFile())
                                                : address.toDisplayString(QUrl::EncodeSpaces);
    log::warning("无法打开教程页面: " + shown.toStdString());
    show_open_failure_box(parent, QStringLiteral("无法打开教程页面，请在浏览器中打开：\n") + shown);
}

}  // namespace vantorix::ui
