// Checks of a laid-out widget shared by the window tests.
#pragma once

#include <QGroupBox>
#include <QLayout>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace vantorix::testing {

// A widget by its class and the start of its text, for failure lines.
inline QString describe(const QWidget* widget) {
    QString text = widget->property("text").toString();
    if (auto* group = qobject_cast<const QGroupBox*>(widget)) text = group->title();
    return QString("%1 \"%2\"").arg(widget->metaObject()->className(), text.left(24));
}

// A widget outside its parent (when `in_parent` is asked) or smaller than
// its layout's least size, one line each.
inline QStringList placement_faults(const QWidget* child, bool in_parent) {
    QStringList found;
    if (in_parent && !child->parentWidget()->rect().contains(child->geometry()))
        found << describe(child) + " outside its parent";
    const QSize least = QWidgetItem(const_cast<QWidget*>(child)).minimumSize();
    if (child->width() < least.width() || child->height() < least.height())
        found << describe(child) + QString(" %1x%2, least %3x%4")
                                       .arg(child->width())
                                       .arg(child->height())
                                       .arg(least.width())
                                       .arg(least.height());
    return found;
}

}  // namespace vantorix::testing
