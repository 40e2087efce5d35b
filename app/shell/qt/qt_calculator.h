// The pop-up calculator behind the button of a number edit.
#pragma once

#include "controls/controls.h"

#include <QIcon>

class QWidget;

namespace kvitor::ui::qt_parts {

// The button's picture: a small calculator.
QIcon CalculatorIcon();
// Drops the calculator down below `anchor`; "=" puts its result into `calc`.
void ShowCalculator(CalcEdit& calc, QWidget* anchor);

} // namespace kvitor::ui::qt_parts
