/*
 * Finds icons under the application directory and loads them, telling a missing file from one that
 * can't be decoded; on success the caller's reason is left as it was.
 */
#include "ui/app_resources.h"

#include <QDir>
#include <QFileInfo>

#include "core/run_mode.h"

namespace vantorix::ui {

QString icon_path(const QString& name) {
    QDir dir(QString::fromStdString(application_directory()));
    return QDir::toNativeSeparators(dir.filePath(QStringLiteral("icons/") + name));
}

QPixmap load_icon_picture(const QString& name, QString& reason) {
    const QString path = icon_path(name);
    QPixmap picture;
    // isFile also turns away a folder of that name.
    if (!QFileInfo(path).isFile()) {
        reason = QStringLiteral("文件不存在: ") + path;
    } else if (!picture.load(path) || picture.isNull()) {
        reason = QStringLiteral("无法解码图片: ") + path;
        picture = QPixmap();
    }
    return picture;
}

}  // namespace vantorix::ui
