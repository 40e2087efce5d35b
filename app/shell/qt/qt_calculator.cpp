/*
 * Lets the user work out a sum in a small pop-up and writes the result into a number edit. Key
 * presses go through press(), which either edits the entry text or has apply() fold it into the
 * accumulator with the operator chosen before. The entry is text with a decimal comma and the
 * accumulator a double, so a result is shown with two decimals while the running value keeps its
 * precision. The pop-up holds a reference to its control and deletes itself on closing, so the
 * control must outlive it.
 */
#include "qt/qt_calculator.h"
#include "qt/qt_peer.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QToolButton>

namespace kvitor::ui::qt_parts {
namespace {

// The pop-up calculator of a number edit: digits, the four operations
// worked left to right, "=" puts the result into the field.
class CalculatorPopup : public QFrame {
public:
    CalculatorPopup(CalcEdit& c, QWidget* anchor) : QFrame(nullptr, Qt::Popup), calc_(c)
    {
        setAttribute(Qt::WA_DeleteOnClose);
        setFrameStyle(QFrame::Panel | QFrame::Raised);
        setFont(FormFont());
        auto* grid = new QGridLayout(this);
        grid->setContentsMargins(3, 3, 3, 3);
        grid->setSpacing(2);
        display_ = new QLabel(this);
        display_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        display_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        grid->addWidget(display_, 0, 0, 1, 4);
        const char* keys[5][4] = {{"C", "±", "/", "*"}, {"7", "8", "9", "-"}, {"4", "5", "6", "+"},
                                  {"1", "2", "3", "="}, {"0", "00", ",", "="}};
        for (int r = 0; r < 5; ++r)
            for (int k = 0; k < 4; ++k) {
                // The "=" key covers the last two rows: it is made once at r == 3 with a row span
                // of 2, and its second place in the table is skipped.
                if (r == 4 && k == 3)
                    continue;
                const QString key = QString::fromUtf8(keys[r][k]);
                auto* b = new QToolButton(this);
                b->setText(key);
                b->setMinimumSize(26, 20);
                if (r == 3 && k == 3) {
                    grid->addWidget(b, r + 1, k, 2, 1);
                    b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
                } else {
                    grid->addWidget(b, r + 1, k);
                }
                QObject::connect(b, &QToolButton::clicked, this, [this, key] { press(key); });
            }
        accumulator_ = c.value();
        entry_ = QString::fromStdString(CalcEdit::format(accumulator_)).remove(QLatin1Char(' '));
        show_();
        move(anchor->mapToGlobal(QPoint(0, anchor->height())));
    }

private:
    double entryValue() const
    {
        QString t = entry_;
        t.replace(QLatin1Char(','), QLatin1Char('.'));
        return t.toDouble();
    }
    // Works with the operator pressed earlier, not the one being pressed now. For 2 + 3 * 4 =, "+"
    // stores 2 (op_ is still 0), "*" makes it 5, and "=" makes it 20: left to right, without
    // precedence.
    void apply()
    {
        const double v = entryValue();
        switch (op_) {
        case '+': accumulator_ += v; break;
        case '-': accumulator_ -= v; break;
        case '*': accumulator_ *= v; break;
        // Division by zero gives 0 rather than infinity.
        case '/': accumulator_ = v != 0.0 ? accumulator_ / v : 0.0; break;
        default: accumulator_ = v; break;
        }
        entry_ = QString::number(accumulator_, 'f', 2).replace(QLatin1Char('.'), QLatin1Char(','));
        // The next digit starts a new entry instead of extending the result on display.
        fresh_ = true;
    }
    void press(const QString& key)
    {
        if (key == QLatin1String("C")) {
            entry_ = QStringLiteral("0");
            accumulator_ = 0.0;
            op_ = 0;
            fresh_ = true;
        } else if (key == QStringLiteral("±")) {
            entry_ = entry_.startsWith(QLatin1Char('-')) ? entry_.mid(1) : QLatin1Char('-') + entry_;
        } else if (key == QLatin1String("=")) {
            apply();
            op_ = 0;
            calc_.setValue(accumulator_);
            close();
            return;
        } else if (key.size() == 1 && QStringLiteral("+-*/").contains(key)) {
            apply();
            op_ = key[0].toLatin1();
        } else {
            if (fresh_) {
                // A comma pressed first becomes "0,"; a second comma in the same entry is ignored
                // below.
                entry_ = key == QLatin1String(",") ? QStringLiteral("0") : QString();
                fresh_ = false;
            }
            if (key != QLatin1String(",") || !entry_.contains(QLatin1Char(',')))
                entry_ += key;
        }
        show_();
    }
    void show_() { display_->setText(entry_); }

    CalcEdit& calc_;
    QLabel* display_;
    QString entry_;
    double accumulator_ = 0.0;
    char op_ = 0;
    bool fresh_ = true;
};

} // namespace

QIcon CalculatorIcon()
{
    QPixmap pm(14, 14);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(Qt::black);
    p.drawRect(1, 0, 11, 13);
    p.fillRect(3, 2, 8, 3, Qt::black);
    // Six keys of 2 by 2 pixels, 3 apart: columns at x = 3, 6, 9 and rows at y = 7, 10.
    for (int r = 0; r < 2; ++r)
        for (int k = 0; k < 3; ++k)
            p.fillRect(3 + k * 3, 7 + r * 3, 2, 2, Qt::black);
    return QIcon(pm);
}

void ShowCalculator(CalcEdit& calc, QWidget* anchor)
{
    (new CalculatorPopup(calc, anchor))->show();
}

} // namespace kvitor::ui::qt_parts
