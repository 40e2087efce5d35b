// Labels, pictures, the analogue clock and the bevel: controls that only show.
#include "qt/qt_peer.h"

#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QTime>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace kvitor::ui::qt_parts {
namespace {

// The text's look is settled once, in the constructor; later changes come through syncText().
// QtPeer holds the widget as a plain QWidget, hence the casts back to QLabel.
class LabelPeer : public QtPeer {
public:
    explicit LabelPeer(Label& l) : QtPeer(l, new QLabel(ParentWidget(l))), label(l)
    {
        if (l.bold()) {
            QFont f = widget->font();
            f.setBold(true);
            widget->setFont(f);
        }
        // A label given a width breaks its text into lines within it.
        static_cast<QLabel*>(widget)->setWordWrap(l.width() > 0);
        static_cast<QLabel*>(widget)->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    Label& label;

protected:
    void syncText() override
    {
        // New text changes the QLabel's size hint, so the label is placed after setText(), not
        // before it.
        static_cast<QLabel*>(widget)->setText(Q(label.text()));
        place();
    }
};

class ImagePeer : public QtPeer {
public:
    explicit ImagePeer(Image& i) : QtPeer(i, new QLabel(ParentWidget(i))), image(i)
    {
        static_cast<QLabel*>(widget)->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    Image& image;

protected:
    void syncMore(Property p) override
    {
        // Without a picture nothing is set, so the label keeps the pixmap it had.
        if ((p == Property::All || p == Property::Picture) && image.picture())
            static_cast<QLabel*>(widget)->setPixmap(PixmapOf(*image.picture()));
    }
};

// Paints the dial afresh from the system time once a second. The timer is a member, so it stops
// with the widget, and the colours are read at each paint.
class ClockWidget : public QWidget {
public:
    ClockWidget(AnalogueClock& c, QWidget* parent) : QWidget(parent), clock_(c)
    {
        timer_.setInterval(1000);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { update(); });
        timer_.start();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), ColorOf(clock_.faceColor));
        // Read once, so that the hands and the digits below show the same moment.
        const QTime now = QTime::currentTime();
        // The bottom 12 pixels are kept for the digits, and the dial is the largest square in the
        // rest. A widget of 100 by 112 gives side 100, centre (50, 50) and r 48; the 2 pixels
        // taken off r leave room for the dots' radius of 1.6.
        const double side = std::min(width(), height() - 12);
        const QPointF centre(width() / 2.0, side / 2.0);
        const double r = side / 2.0 - 2;
        p.setPen(Qt::NoPen);
        p.setBrush(ColorOf(clock_.dotColor));
        for (int i = 0; i < 12; ++i) {
            // Angles run clockwise from twelve; y grows downwards, hence the minus before the
            // cosine. For i = 3 the angle is a quarter turn and the dot lies straight to the
            // right.
            const double a = i * M_PI / 6;
            p.drawEllipse(QPointF(centre.x() + r * std::sin(a), centre.y() - r * std::cos(a)), 1.6, 1.6);
        }
        auto hand = [&](double turns, double length, double thickness) {
            p.setPen(QPen(Qt::black, thickness, Qt::SolidLine, Qt::RoundCap));
            const double a = turns * 2 * M_PI;
            p.drawLine(centre, QPointF(centre.x() + length * std::sin(a), centre.y() - length * std::cos(a)));
        };
        // The minutes move the hour hand on between the hours: 15:30 gives (3 + 0.5) / 12, about
        // 0.29 of a turn or 105 degrees.
        hand((now.hour() % 12 + now.minute() / 60.0) / 12.0, r * 0.5, 2.0);
        hand((now.minute() + now.second() / 60.0) / 60.0, r * 0.8, 1.5);
        p.setPen(QPen(Qt::red, 1.0));
        const double sa = now.second() / 60.0 * 2 * M_PI;
        p.drawLine(centre, QPointF(centre.x() + r * 0.9 * std::sin(sa), centre.y() - r * 0.9 * std::cos(sa)));
        p.setPen(ColorOf(clock_.textColor));
        p.drawText(QRect(0, height() - 12, width(), 12), Qt::AlignCenter, now.toString(QStringLiteral("H:mm:ss")));
    }

private:
    AnalogueClock& clock_;
    QTimer timer_;
};

// A control whose widget needs nothing beyond the common properties.
class SimplePeer : public QtPeer {
public:
    using QtPeer::QtPeer;
};

} // namespace

std::unique_ptr<ControlPeer> MakeLabelPeer(Label& l)
{
    return std::make_unique<LabelPeer>(l);
}

std::unique_ptr<ControlPeer> MakeImagePeer(Image& i)
{
    return std::make_unique<ImagePeer>(i);
}

std::unique_ptr<ControlPeer> MakeClockPeer(AnalogueClock& c)
{
    // QtPeer's destructor deletes the widget, and the clock's timer with it.
    return std::make_unique<SimplePeer>(c, new ClockWidget(c, ParentWidget(c)));
}

std::unique_ptr<ControlPeer> MakeBevelPeer(Bevel& b)
{
    auto* f = new QFrame(ParentWidget(b));
    f->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    return std::make_unique<SimplePeer>(b, f);
}

} // namespace kvitor::ui::qt_parts
