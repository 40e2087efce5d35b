// The fields that take text: the edit, the clock field, the number edit with
// its calculator, the editable drop-down list and the date edit.
#include "qt/qt_calculator.h"
#include "qt/qt_peer.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCalendarWidget>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QToolButton>

namespace kvitor::ui::qt_parts {
namespace {

// Sets the field's text only when it differs, without reporting it back as
// typed by the user.
void ShowText(QLineEdit* line, const std::string& text)
{
    if (S(line->text()) != text) {
        QSignalBlocker block(line);
        line->setText(Q(text));
    }
}

class EditPeer : public QtPeer {
public:
    explicit EditPeer(Edit& e) : QtPeer(e, new QLineEdit(ParentWidget(e))), edit(e)
    {
        line = static_cast<QLineEdit*>(widget);
        QObject::connect(line, &QLineEdit::textEdited, line, [this](const QString& t) { edit.userSetText(S(t)); });
    }
    Edit& edit;
    QLineEdit* line;

protected:
    void syncText() override { ShowText(line, edit.text()); }
    void syncMore(Property p) override
    {
        if (p == Property::All) {
            line->setEchoMode(edit.passwordChar() ? QLineEdit::Password : QLineEdit::Normal);
            if (edit.maxLength() > 0)
                line->setMaxLength(edit.maxLength());
        }
    }
};

class MaskedEditPeer : public EditPeer {
public:
    explicit MaskedEditPeer(MaskedEdit& m) : EditPeer(m)
    {
        // The clock field's mask "!90:00:00" in Qt's notation: "0" an
        // optional digit, "9" a required one, the colons fixed; a blank
        // marks an empty slot, as in the control's text. Typing overwrites
        // the slot at the cursor and steps over the colons.
        line->setInputMask(QStringLiteral("09:99:99; "));
        QObject::connect(line, &QLineEdit::textEdited, line, [this] { edit.userSetText(S(line->displayText())); });
        QObject::connect(line, &QLineEdit::editingFinished, line,
                         [this] { static_cast<MaskedEdit&>(edit).userFinishedEditing(); });
    }

protected:
    void syncText() override
    {
        if (S(line->displayText()) != edit.text()) {
            QSignalBlocker block(line);
            line->setText(Q(edit.text()));
        }
    }
};

class CalcEditPeer : public EditPeer {
public:
    explicit CalcEditPeer(CalcEdit& c) : EditPeer(c), calc(c)
    {
        line->setAlignment(Qt::AlignRight);
        QObject::connect(line, &QLineEdit::editingFinished, line, [this] { calc.userFinishedEditing(); });
        QAction* popup = line->addAction(CalculatorIcon(), QLineEdit::TrailingPosition);
        QObject::connect(popup, &QAction::triggered, line, [this] {
            calc.userFinishedEditing();
            ShowCalculator(calc, line);
        });
    }
    CalcEdit& calc;
};

// The drop-down list is as wide as its longest device path.
void WidenListToItems(QComboBox* box)
{
    box->view()->setMinimumWidth(box->view()->sizeHintForColumn(0) + 8);
}

class ComboPeer : public QtPeer {
public:
    explicit ComboPeer(ComboBox& c) : QtPeer(c, new QComboBox(ParentWidget(c))), combo(c)
    {
        box = static_cast<QComboBox*>(widget);
        box->setEditable(true);
        box->setInsertPolicy(QComboBox::NoInsert);
        QObject::connect(box, &QComboBox::editTextChanged, box, [this](const QString& t) { combo.userSetText(S(t)); });
        // A row shows the port and its description; choosing it puts the
        // port alone into the text.
        QObject::connect(box, qOverload<int>(&QComboBox::activated), box, [this](int index) {
            if (index < 0 || static_cast<std::size_t>(index) >= combo.items().size())
                return;
            box->setEditText(Q(combo.items()[static_cast<std::size_t>(index)]));
        });
    }
    ComboBox& combo;
    QComboBox* box;

protected:
    void place() override
    {
        const Rect& r = control.bounds();
        widget->move(r.left, r.top);
        widget->resize(r.width, r.height > 0 ? r.height : widget->sizeHint().height());
        WidenListToItems(box);
    }
    void syncText() override
    {
        if (S(box->currentText()) != combo.text()) {
            QSignalBlocker block(box);
            box->setEditText(Q(combo.text()));
        }
    }
    void syncMore(Property p) override
    {
        if (p == Property::All || p == Property::Items) {
            QSignalBlocker block(box);
            box->clear();
            for (std::size_t i = 0; i < combo.items().size(); ++i)
                box->addItem(Q(combo.itemCaption(i)));
            box->setEditText(Q(combo.text()));
            WidenListToItems(box);
        }
    }
};

// A date edit: the text field and a button that drops down a calendar.
class DateWidget : public QWidget {
public:
    DateWidget(DateEdit& d, QWidget* parent) : QWidget(parent), date_(d)
    {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        edit = new QLineEdit(this);
        // Digits in their places only: DD.MM.YYYY, as the dialog reads it.
        edit->setInputMask(QStringLiteral("99.99.9999; "));
        button = new QToolButton(this);
        button->setText(QStringLiteral("▾"));
        button->setFixedWidth(16);
        layout->addWidget(edit);
        layout->addWidget(button);
        QObject::connect(edit, &QLineEdit::textEdited, this, [this] { date_.userSetText(S(edit->displayText())); });
        QObject::connect(button, &QToolButton::clicked, this, [this] { dropCalendar(); });
    }
    QLineEdit* edit;
    QToolButton* button;

private:
    void dropCalendar()
    {
        auto* cal = new QCalendarWidget(nullptr);
        cal->setWindowFlags(Qt::Popup);
        cal->setAttribute(Qt::WA_DeleteOnClose);
        if (auto d = date_.date())
            cal->setSelectedDate(QDate(d->year, d->month, d->day));
        QObject::connect(cal, &QCalendarWidget::clicked, cal, [this, cal](QDate picked) {
            date_.setDate(picked.year(), picked.month(), picked.day());
            cal->close();
        });
        cal->move(mapToGlobal(QPoint(0, height())));
        cal->show();
    }
    DateEdit& date_;
};

class DatePeer : public QtPeer {
public:
    explicit DatePeer(DateEdit& d) : QtPeer(d, new DateWidget(d, ParentWidget(d))), date(d) {}
    DateEdit& date;

protected:
    void syncText() override
    {
        QLineEdit* edit = static_cast<DateWidget*>(widget)->edit;
        if (S(edit->displayText()) != date.text()) {
            QSignalBlocker block(edit);
            edit->setText(Q(date.text()));
        }
    }
};

} // namespace

std::unique_ptr<ControlPeer> MakeEditPeer(Edit& e)
{
    return std::make_unique<EditPeer>(e);
}

std::unique_ptr<ControlPeer> MakeMaskedEditPeer(MaskedEdit& m)
{
    return std::make_unique<MaskedEditPeer>(m);
}

std::unique_ptr<ControlPeer> MakeCalcEditPeer(CalcEdit& c)
{
    return std::make_unique<CalcEditPeer>(c);
}

std::unique_ptr<ControlPeer> MakeComboPeer(ComboBox& c)
{
    return std::make_unique<ComboPeer>(c);
}

std::unique_ptr<ControlPeer> MakeDatePeer(DateEdit& d)
{
    return std::make_unique<DatePeer>(d);
}

} // namespace kvitor::ui::qt_parts
