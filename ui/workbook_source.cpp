/*
 * Turns a command line or a drag's mime data into the absolute path of one existing .xlsx file;
 * both go through the same name-and-file test, and an empty string means no workbook.
 */
#include "ui/workbook_source.h"

#include <QFileInfo>
#include <QList>
#include <QMimeData>
#include <QUrl>

namespace vantorix::ui {

bool is_workbook_file(const QString& path) {
    if (!path.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive)) return false;
    return QFileInfo(path).isFile();
}

QString workbook_argument(const QStringList& arguments) {
    // A single entry is the program itself, which is not to be taken for the workbook.
    if (arguments.size() < 2) return QString();
    const QString& last = arguments.last();
    if (last.startsWith(QLatin1Char('-')) || !is_workbook_file(last)) return QString();
    return QFileInfo(last).absoluteFilePath();
}

QString dropped_workbook(const QMimeData* mime) {
    if (!mime || !mime->hasUrls()) return QString();
    const QList<QUrl> urls = mime->urls();
    if (urls.size() != 1 || !urls.front().isLocalFile()) return QString();
    const QString path = urls.front().toLocalFile();
    return is_workbook_file(path) ? QFileInfo(path).absoluteFilePath() : QString();
}

}  // namespace vantorix::ui
