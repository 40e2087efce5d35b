/*
 * Carries the state of a control over to its Qt widget and converts fonts, pictures and colours on
 * the way. QtPeer::sync() handles the properties common to the widgets and passes the others to
 * syncMore(), which the peers of particular controls override. Data flows only from control to
 * widget here; the user's input goes back through the signal handlers of those peers.
 */
#include "qt/qt_peer.h"

#include <QApplication>
#include <QImage>
#include <QPalette>

namespace kvitor::ui::qt_parts {

// Set by the QtBackend constructor and cleared by its destructor, so it is null while no backend
// exists.
QtBackend* TheBackend = nullptr;

QFont FormFont()
{
    // MS Sans Serif 8 pt is 11 pixels at 96 dpi; a plain sans-serif font of
    // that pixel size stands in for it.
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setStyleHint(QFont::SansSerif);
    // Narrow faces first: the forms' texts were laid out for a narrow font.
    f.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                   QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")});
    // 8 pt at 96 dpi is 8 * 96 / 72 = 10.67, rounded to 11; a size in pixels does not change with
    // the screen's dpi.
    f.setPixelSize(11);
    f.setStretch(QFont::SemiCondensed);
    return f;
}

QPixmap PixmapOf(const Bitmap& b)
{
    // The row length is given because the rows are packed: 5 pixels take 15 bytes, where QImage
    // would otherwise expect 16. The image only borrows the bitmap's bytes, hence the copy()
    // below.
    QImage img(b.rgb.data(), b.width, b.height, b.width * 3, QImage::Format_RGB888);
    return QPixmap::fromImage(img.copy());
}

QColor ColorOf(Color c)
{
    // Tested before the value is split into channels, as it names a palette colour. Other values
    // are 0xRRGGBB: 0x336699 gives 51, 102, 153.
    if (c == kSystemScrollBar)
        return QApplication::palette().color(QPalette::Button);
    return QColor(static_cast<int>((c >> 16) & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>(c & 0xFF));
}

void QtPeer::sync(Property p)
{
    if (p == Property::Focus) {
        // A hidden widget takes it once it is shown.
        widget->setFocus(Qt::OtherFocusReason);
        return;
    }
    const bool all = p == Property::All;
    if (all || p == Property::Bounds)
        place();
    if (all || p == Property::Enabled)
        widget->setEnabled(control.enabled());
    if (all || p == Property::Text)
        syncText();
    if (all || p == Property::Hint)
        widget->setToolTip(Q(control.hint()));
    if (all)
        syncMore(Property::All);
    else if (p != Property::Bounds && p != Property::Enabled && p != Property::Text && p != Property::Visible &&
             p != Property::Hint)
        syncMore(p);
    // Visibility comes last, so on a full sync the widget appears with its place, text and state
    // already set.
    if (all || p == Property::Visible)
        widget->setVisible(control.visible());
}

void QtPeer::place()
{
    const Rect& r = control.bounds();
    // Without a width the widget keeps its natural size, even if a height is given. With bounds of
    // 120 by 0 it gets width 120 and the height of its size hint.
    if (r.width <= 0 || r.height <= 0)
        widget->adjustSize();
    widget->move(r.left, r.top);
    if (r.width > 0 && r.height > 0)
        widget->resize(r.width, r.height);
    else if (r.width > 0)
        widget->resize(r.width, widget->sizeHint().height());
}

QWidget* ParentWidget(Control& c)
{
    // A null parent makes the new widget a top-level one.
    if (!c.window() || !c.window()->peer())
        return nullptr;
    return static_cast<QtPeer*>(c.window()->peer())->widget;
}

} // namespace kvitor::ui::qt_parts
