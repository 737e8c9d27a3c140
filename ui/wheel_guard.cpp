#include "ui/wheel_guard.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QEvent>
#include <QScrollBar>
#include <QWidget>

namespace vantorix::ui {

namespace {

class WheelGuard : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Wheel) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget == nullptr || widget->hasFocus()) return false;
        // Not handled here, and not accepted: the application hands the
        // event on to the parent widgets, up to the scroll area.
        event->ignore();
        return true;
    }
};

template <typename Kind>
void guard_all(QWidget* root, QObject* guard) {
    for (Kind* widget : root->findChildren<Kind*>()) {
        // Scroll bars are sliders too, and they are what the wheel is for.
        if (qobject_cast<QScrollBar*>(widget)) continue;
        widget->setFocusPolicy(Qt::StrongFocus);
        widget->installEventFilter(guard);
    }
}

}  // namespace

void guard_wheel(QWidget* root) {
    auto* guard = new WheelGuard(root);
    guard_all<QComboBox>(root, guard);
    guard_all<QAbstractSpinBox>(root, guard);
    guard_all<QAbstractSlider>(root, guard);
}

}  // namespace vantorix::ui
