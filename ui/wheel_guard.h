// The mouse wheel over a value widget (a combo box, a spin box, a slider)
// scrolls what holds it, unless the widget has keyboard focus: turning the
// wheel to scroll the window must not change a setting on its way past.
#pragma once

class QWidget;

namespace vantorix::ui {

// Every combo box, spin box and slider (but scroll bars) under `root` takes focus by click or
// Tab only (not by the wheel), and passes a wheel event on to its parent
// while it has no focus. The guard lives as long as `root`.
void guard_wheel(QWidget* root);

}  // namespace vantorix::ui
