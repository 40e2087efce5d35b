// What the Qt backend's files share: text and picture conversions, the
// forms' font, the peer that every control with a widget has, and one maker
// per kind of control for QtBackend::createPeer.
#pragma once

#include "controls/controls.h"

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <memory>
#include <string>

class QMenu;

namespace kvitor::ui {
class QtBackend;
}

namespace kvitor::ui::qt_parts {

inline QString Q(const std::string& s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

inline std::string S(const QString& s)
{
    return s.toUtf8().toStdString();
}

QFont FormFont();
QPixmap PixmapOf(const Bitmap& b);
QColor ColorOf(Color c);

// The backend the windows report their minimising to; null while there is none.
extern QtBackend* TheBackend;

class QtPeer : public ControlPeer {
public:
    QtPeer(Control& c, QWidget* w) : control(c), widget(w) {}
    // Controls go before their window, so a child widget is deleted (and
    // leaves its parent) before the window's own widget.
    ~QtPeer() override { delete widget; }
    void sync(Property p) override;

    Control& control;
    QWidget* widget;

protected:
    virtual void place();
    virtual void syncText() {}
    virtual void syncMore(Property) {}
};

// The widget of the control's window, the parent of the control's widget.
QWidget* ParentWidget(Control& c);

// Windows.
std::unique_ptr<ControlPeer> MakeWindowPeer(Window& w);
void MinimiseForms();
void RestoreForms();

// Labels, pictures, the clock and the bevel: controls that only show.
std::unique_ptr<ControlPeer> MakeLabelPeer(Label& l);
std::unique_ptr<ControlPeer> MakeImagePeer(Image& i);
std::unique_ptr<ControlPeer> MakeClockPeer(AnalogueClock& c);
std::unique_ptr<ControlPeer> MakeBevelPeer(Bevel& b);

// Fields that take text.
std::unique_ptr<ControlPeer> MakeEditPeer(Edit& e);
std::unique_ptr<ControlPeer> MakeMaskedEditPeer(MaskedEdit& m);
std::unique_ptr<ControlPeer> MakeCalcEditPeer(CalcEdit& c);
std::unique_ptr<ControlPeer> MakeComboPeer(ComboBox& c);
std::unique_ptr<ControlPeer> MakeDatePeer(DateEdit& d);

// Buttons.
std::unique_ptr<ControlPeer> MakeButtonPeer(Button& b);
std::unique_ptr<ControlPeer> MakeCheckPeer(CheckBox& c);
std::unique_ptr<ControlPeer> MakeRadioPeer(RadioButton& r);

// The non-visual parts: they have no widget of their own.
std::unique_ptr<ControlPeer> MakeMenuPeer(PopupMenu& m);
std::unique_ptr<ControlPeer> MakeTrayPeer(TrayIcon& t);
std::unique_ptr<ControlPeer> MakeTimerPeer(Timer& t);
// The QMenu of a popup menu's peer.
QMenu* MenuOf(ControlPeer& menuPeer);

} // namespace kvitor::ui::qt_parts
