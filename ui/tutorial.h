// The tutorial box and the address of the tutorial page.
#pragma once

#include <QUrl>

class QWidget;

namespace vantorix::ui {

// TUTORIAL_URL as an address for the browser. A file address is built from
// its path, so folder names holding "#", "?" or "%" still name the page.
QUrl tutorial_address();

// "使用教程": the steps of a job and a link to the tutorial page, with
// "图文教程" and "关闭"; true when the box was closed with "图文教程".
bool ask_to_open_tutorial(QWidget* parent);

// When no browser took `address`: a WARNING in the program log and a
// "无法打开" box over `parent` that shows the address to open by hand.
void show_tutorial_failure(QWidget* parent, const QUrl& address);

}  // namespace vantorix::ui
