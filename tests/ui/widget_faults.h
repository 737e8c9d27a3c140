// Checks of a laid-out widget shared by the window tests.
#pragma once

#include <QGroupBox>
#include <QLayout>
#include <QRect>
#include <QScrollArea>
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

// Whether `widget` is what a scroll area scrolls (and so may be larger than
// its parent, the area's view).
inline bool is_scrolled_content(const QWidget* widget) {
    const QWidget* viewport = widget->parentWidget();
    auto* area = viewport ? qobject_cast<const QScrollArea*>(viewport->parentWidget()) : nullptr;
    return area && area->widget() == widget;
}

// The content widget of the innermost scroll area that holds `child`, or
// nullptr.
inline QWidget* scrolled_content_of(const QWidget* child) {
    for (QWidget* a = child->parentWidget(); a; a = a->parentWidget())
        if (is_scrolled_content(a)) return a;
    return nullptr;
}

// Where in `window` `child` must lie to be seen or reached: within the
// content of the innermost scroll area that scrolls (its view shows only a
// part of it), else within the window.
inline QRect reach_of(const QWidget* child, const QWidget* window) {
    const QWidget* c = child;
    while (QWidget* content = scrolled_content_of(c)) {
        if (!content->parentWidget()->rect().contains(content->geometry()))
            return QRect(content->mapTo(window, QPoint(0, 0)), content->size());
        c = content;
    }
    return window->rect();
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
