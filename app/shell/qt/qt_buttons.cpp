// Push buttons, check boxes and radio buttons.
#include "qt/qt_peer.h"

#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>

namespace kvitor::ui::qt_parts {
namespace {

// All three are QAbstractButtons: the caption and the check mark are set the
// same way.
class AbstractButtonPeer : public QtPeer {
public:
    // The widget given to QtPeer and qbutton are the same object; qbutton only saves casting it
    // back for the calls that need a QAbstractButton.
    AbstractButtonPeer(Control& c, QAbstractButton* b) : QtPeer(c, b), qbutton(b) {}
    QAbstractButton* qbutton;

protected:
    void syncText() override { qbutton->setText(Q(control.text())); }
    void showChecked(Property p, bool checked)
    {
        if (p == Property::All || p == Property::Checked) {
            // setChecked() emits toggled when the state changes, so signals are held back while
            // the control's state is copied to the widget. The handlers below listen to clicked,
            // which setChecked() does not emit.
            QSignalBlocker block(widget);
            qbutton->setChecked(checked);
        }
    }
};

class ButtonPeer : public AbstractButtonPeer {
public:
    // ParentWidget() gives null until the control's window has a peer, so the window must be
    // realised first; otherwise the button would become a top-level widget.
    explicit ButtonPeer(Button& b) : AbstractButtonPeer(b, new QPushButton(ParentWidget(b))), button(b)
    {
        QObject::connect(qbutton, &QAbstractButton::clicked, widget, [this] { button.userClick(); });
    }
    Button& button;
};

class CheckPeer : public AbstractButtonPeer {
public:
    explicit CheckPeer(CheckBox& c) : AbstractButtonPeer(c, new QCheckBox(ParentWidget(c))), check(c)
    {
        // Qt has already flipped the mark when clicked arrives, so `on` is the new state.
        QObject::connect(qbutton, &QAbstractButton::clicked, widget, [this](bool on) { check.setChecked(on); });
    }
    CheckBox& check;

protected:
    void syncMore(Property p) override { showChecked(p, check.checked()); }
};

class RadioPeer : public AbstractButtonPeer {
public:
    explicit RadioPeer(RadioButton& r) : AbstractButtonPeer(r, new QRadioButton(ParentWidget(r))), radio(r)
    {
        qbutton->setAutoExclusive(false); // the control layer keeps the group
        QObject::connect(qbutton, &QAbstractButton::clicked, qbutton, [this] {
            radio.userClick();
            // With auto-exclusion off, Qt unticks a selected radio button that is clicked again.
            // Syncing after userClick() sets the mark back to what radio.checked() says.
            sync(Property::Checked);
        });
    }
    RadioButton& radio;

protected:
    void syncMore(Property p) override { showChecked(p, radio.checked()); }
};

} // namespace

std::unique_ptr<ControlPeer> MakeButtonPeer(Button& b)
{
    return std::make_unique<ButtonPeer>(b);
}

std::unique_ptr<ControlPeer> MakeCheckPeer(CheckBox& c)
{
    return std::make_unique<CheckPeer>(c);
}

std::unique_ptr<ControlPeer> MakeRadioPeer(RadioButton& r)
{
    return std::make_unique<RadioPeer>(r);
}

} // namespace kvitor::ui::qt_parts
