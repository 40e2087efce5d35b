#include "qt/qt_backend.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QSignalBlocker>
#include <QSystemTrayIcon>
#include <QTime>
#include <QTimer>
#include <QToolButton>

#include <cmath>
#include <cstdio>
#include <set>

namespace kvitor::ui {
namespace {

QString Q(const std::string& s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

std::string S(const QString& s)
{
    return s.toUtf8().toStdString();
}

// A VCL form's size is its outer frame: take off the frame and title bar
// of a classic Windows window, so the client area is what the form's
// controls were placed in.
constexpr int kFrameWidth = 8;
constexpr int kFrameHeight = 27;

QFont FormFont()
{
    // MS Sans Serif 8 pt is 11 pixels at 96 dpi; a plain sans-serif font of
    // that pixel size stands in for it.
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setStyleHint(QFont::SansSerif);
    // Narrow faces first: the forms' texts were laid out for a narrow font.
    f.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                   QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")});
    f.setPixelSize(11);
    f.setStretch(QFont::SemiCondensed);
    return f;
}

QPixmap PixmapOf(const Bitmap& b)
{
    QImage img(b.rgb.data(), b.width, b.height, b.width * 3, QImage::Format_RGB888);
    return QPixmap::fromImage(img.copy());
}

QColor ColorOf(Color c)
{
    if (c == kSystemScrollBar)
        return QApplication::palette().color(QPalette::Button);
    return QColor(static_cast<int>((c >> 16) & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>(c & 0xFF));
}

class FormWidget;
std::set<FormWidget*>& Forms()
{
    static std::set<FormWidget*> forms;
    return forms;
}

QtBackend* TheBackend = nullptr;

class FormWidget : public QWidget {
public:
    explicit FormWidget(Window& w) : window_(w)
    {
        Forms().insert(this);
        setFont(FormFont());
    }
    ~FormWidget() override { Forms().erase(this); }
    Window& window() const { return window_; }
    bool placed = false;

protected:
    void closeEvent(QCloseEvent* e) override
    {
        e->ignore();
        window_.userClose();
    }
    void changeEvent(QEvent* e) override
    {
        QWidget::changeEvent(e);
        // Reported after the event: showMinimized() shows the window again
        // once its state has changed, which would undo hiding it in the
        // minimise event.
        if (e->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized))
            QTimer::singleShot(0, this, [] {
                if (TheBackend && TheBackend->application())
                    TheBackend->application()->userMinimised();
            });
    }

private:
    Window& window_;
};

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
        const QTime now = QTime::currentTime();
        const double side = std::min(width(), height() - 12);
        const QPointF centre(width() / 2.0, side / 2.0);
        const double r = side / 2.0 - 2;
        p.setPen(Qt::NoPen);
        p.setBrush(ColorOf(clock_.dotColor));
        for (int i = 0; i < 12; ++i) {
            const double a = i * M_PI / 6;
            p.drawEllipse(QPointF(centre.x() + r * std::sin(a), centre.y() - r * std::cos(a)), 1.6, 1.6);
        }
        auto hand = [&](double turns, double length, double thickness) {
            p.setPen(QPen(Qt::black, thickness, Qt::SolidLine, Qt::RoundCap));
            const double a = turns * 2 * M_PI;
            p.drawLine(centre, QPointF(centre.x() + length * std::sin(a), centre.y() - length * std::cos(a)));
        };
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

// A date edit: the text field and a button that drops down a calendar.
class DateWidget : public QWidget {
public:
    DateWidget(DateEdit& d, QWidget* parent) : QWidget(parent), date_(d)
    {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        edit = new QLineEdit(this);
        button = new QToolButton(this);
        button->setText(QStringLiteral("▾"));
        button->setFixedWidth(16);
        layout->addWidget(edit);
        layout->addWidget(button);
        QObject::connect(edit, &QLineEdit::textEdited, this, [this](const QString& t) { date_.userSetText(S(t)); });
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

class QtPeer : public ControlPeer {
public:
    QtPeer(Control& c, QWidget* w) : control(c), widget(w) {}
    // Controls go before their window, so a child widget is deleted (and
    // leaves its parent) before the window's own widget.
    ~QtPeer() override { delete widget; }
    void sync(Property p) override
    {
        const bool all = p == Property::All;
        if (all || p == Property::Bounds)
            place();
        if (all || p == Property::Enabled)
            widget->setEnabled(control.enabled());
        if (all || p == Property::Text)
            syncText();
        if (all)
            syncMore(Property::All);
        else if (p != Property::Bounds && p != Property::Enabled && p != Property::Text && p != Property::Visible)
            syncMore(p);
        if (all || p == Property::Visible)
            widget->setVisible(control.visible());
    }

    Control& control;
    QWidget* widget;

protected:
    virtual void place()
    {
        const Rect& r = control.bounds();
        if (r.width <= 0 || r.height <= 0)
            widget->adjustSize();
        widget->move(r.left, r.top);
        if (r.width > 0 && r.height > 0)
            widget->resize(r.width, r.height);
        else if (r.width > 0)
            widget->resize(r.width, widget->sizeHint().height());
    }
    virtual void syncText() {}
    virtual void syncMore(Property) {}
};

QWidget* ParentWidget(Control& c)
{
    if (!c.window() || !c.window()->peer())
        return nullptr;
    return static_cast<QtPeer*>(c.window()->peer())->widget;
}

class WindowPeer : public QtPeer {
public:
    explicit WindowPeer(Window& w) : QtPeer(w, new FormWidget(w)), window(w)
    {
        Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
        if (w.borderIcons() & kSystemMenu)
            flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        if (w.borderIcons() & kMinimise)
            flags |= Qt::WindowMinimizeButtonHint;
        if (w.borderIcons() & kMaximise)
            flags |= Qt::WindowMaximizeButtonHint;
        widget->setWindowFlags(flags);
    }
    Window& window;

protected:
    void place() override
    {
        const Rect& r = window.bounds();
        const QSize client(std::max(0, r.width - kFrameWidth), std::max(0, r.height - kFrameHeight));
        widget->setFixedSize(client);
        if (window.centred()) {
            if (QScreen* s = QGuiApplication::primaryScreen()) {
                const QRect a = s->availableGeometry();
                widget->move(a.left() + (a.width() - r.width) / 2, a.top() + (a.height() - r.height) / 2);
            }
        } else {
            widget->move(r.left, r.top);
        }
    }
    void syncText() override { widget->setWindowTitle(Q(window.text())); }
    void syncMore(Property p) override
    {
        if ((p == Property::All || p == Property::Picture) && window.icon())
            widget->setWindowIcon(QIcon(PixmapOf(*window.icon())));
    }
};

class LabelPeer : public QtPeer {
public:
    explicit LabelPeer(Label& l) : QtPeer(l, new QLabel(ParentWidget(l))), label(l)
    {
        if (l.bold()) {
            QFont f = widget->font();
            f.setBold(true);
            widget->setFont(f);
        }
    }
    Label& label;

protected:
    void syncText() override
    {
        static_cast<QLabel*>(widget)->setText(Q(label.text()));
        place();
    }
};

class EditPeer : public QtPeer {
public:
    explicit EditPeer(Edit& e, QLineEdit* w = nullptr) : QtPeer(e, w ? w : new QLineEdit(ParentWidget(e))), edit(e)
    {
        line = static_cast<QLineEdit*>(widget);
        QObject::connect(line, &QLineEdit::textEdited, line, [this](const QString& t) { edit.userSetText(S(t)); });
    }
    Edit& edit;
    QLineEdit* line;

protected:
    void syncText() override
    {
        if (S(line->text()) != edit.text()) {
            QSignalBlocker block(line);
            line->setText(Q(edit.text()));
        }
    }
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
        // The clock field: an optional first hour digit (a blank when left
        // out), then required digits and the two colons.
        static const QRegularExpression time(QStringLiteral("[ 0-9]?[0-9]?:?[0-9]{0,2}:?[0-9]{0,2}"));
        line->setValidator(new QRegularExpressionValidator(time, line));
        line->setMaxLength(8);
        QObject::connect(line, &QLineEdit::editingFinished, line,
                         [this] { static_cast<MaskedEdit&>(edit).userFinishedEditing(); });
    }
};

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
    void apply()
    {
        const double v = entryValue();
        switch (op_) {
        case '+': accumulator_ += v; break;
        case '-': accumulator_ -= v; break;
        case '*': accumulator_ *= v; break;
        case '/': accumulator_ = v != 0.0 ? accumulator_ / v : 0.0; break;
        default: accumulator_ = v; break;
        }
        entry_ = QString::number(accumulator_, 'f', 2).replace(QLatin1Char('.'), QLatin1Char(','));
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

QIcon CalculatorIcon()
{
    QPixmap pm(14, 14);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(Qt::black);
    p.drawRect(1, 0, 11, 13);
    p.fillRect(3, 2, 8, 3, Qt::black);
    for (int r = 0; r < 2; ++r)
        for (int k = 0; k < 3; ++k)
            p.fillRect(3 + k * 3, 7 + r * 3, 2, 2, Qt::black);
    return QIcon(pm);
}

class CalcEditPeer : public EditPeer {
public:
    explicit CalcEditPeer(CalcEdit& c) : EditPeer(c), calc(c)
    {
        line->setAlignment(Qt::AlignRight);
        QObject::connect(line, &QLineEdit::editingFinished, line, [this] { calc.userFinishedEditing(); });
        QAction* popup = line->addAction(CalculatorIcon(), QLineEdit::TrailingPosition);
        QObject::connect(popup, &QAction::triggered, line, [this] {
            calc.userFinishedEditing();
            (new CalculatorPopup(calc, line))->show();
        });
    }
    CalcEdit& calc;
};

class ComboPeer : public QtPeer {
public:
    explicit ComboPeer(ComboBox& c) : QtPeer(c, new QComboBox(ParentWidget(c))), combo(c)
    {
        box = static_cast<QComboBox*>(widget);
        box->setEditable(true);
        box->setInsertPolicy(QComboBox::NoInsert);
        QObject::connect(box, &QComboBox::editTextChanged, box, [this](const QString& t) { combo.userSetText(S(t)); });
    }
    ComboBox& combo;
    QComboBox* box;

protected:
    void place() override
    {
        const Rect& r = control.bounds();
        widget->move(r.left, r.top);
        widget->resize(r.width, r.height > 0 ? r.height : widget->sizeHint().height());
        // The drop-down list is as wide as its longest device path.
        box->view()->setMinimumWidth(box->view()->sizeHintForColumn(0) + 8);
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
            for (const auto& item : combo.items())
                box->addItem(Q(item));
            box->setEditText(Q(combo.text()));
            box->view()->setMinimumWidth(box->view()->sizeHintForColumn(0) + 8);
        }
    }
};

class ButtonPeer : public QtPeer {
public:
    explicit ButtonPeer(Button& b) : QtPeer(b, new QPushButton(ParentWidget(b))), button(b)
    {
        QObject::connect(static_cast<QPushButton*>(widget), &QPushButton::clicked, widget,
                         [this] { button.userClick(); });
    }
    Button& button;

protected:
    void syncText() override { static_cast<QPushButton*>(widget)->setText(Q(button.text())); }
};

class CheckPeer : public QtPeer {
public:
    explicit CheckPeer(CheckBox& c) : QtPeer(c, new QCheckBox(ParentWidget(c))), check(c)
    {
        QObject::connect(static_cast<QCheckBox*>(widget), &QCheckBox::clicked, widget,
                         [this](bool on) { check.setChecked(on); });
    }
    CheckBox& check;

protected:
    void syncText() override { static_cast<QCheckBox*>(widget)->setText(Q(check.text())); }
    void syncMore(Property p) override
    {
        if (p == Property::All || p == Property::Checked) {
            QSignalBlocker block(widget);
            static_cast<QCheckBox*>(widget)->setChecked(check.checked());
        }
    }
};

class RadioPeer : public QtPeer {
public:
    explicit RadioPeer(RadioButton& r) : QtPeer(r, new QRadioButton(ParentWidget(r))), radio(r)
    {
        auto* b = static_cast<QRadioButton*>(widget);
        b->setAutoExclusive(false); // the control layer keeps the group
        QObject::connect(b, &QRadioButton::clicked, b, [this] {
            radio.userClick();
            sync(Property::Checked);
        });
    }
    RadioButton& radio;

protected:
    void syncText() override { static_cast<QRadioButton*>(widget)->setText(Q(radio.text())); }
    void syncMore(Property p) override
    {
        if (p == Property::All || p == Property::Checked) {
            QSignalBlocker block(widget);
            static_cast<QRadioButton*>(widget)->setChecked(radio.checked());
        }
    }
};

class DatePeer : public QtPeer {
public:
    explicit DatePeer(DateEdit& d) : QtPeer(d, new DateWidget(d, ParentWidget(d))), date(d) {}
    DateEdit& date;

protected:
    void syncText() override
    {
        auto* edit = static_cast<DateWidget*>(widget)->edit;
        if (S(edit->text()) != date.text()) {
            QSignalBlocker block(edit);
            edit->setText(Q(date.text()));
        }
    }
};

class SimplePeer : public QtPeer {
public:
    using QtPeer::QtPeer;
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
        if ((p == Property::All || p == Property::Picture) && image.picture())
            static_cast<QLabel*>(widget)->setPixmap(PixmapOf(*image.picture()));
    }
};

// The non-visual parts have no widget of their own.
class MenuPeer : public ControlPeer {
public:
    explicit MenuPeer(PopupMenu& m) : menu(m) { qmenu.setFont(FormFont()); }
    void sync(Property p) override
    {
        if (p != Property::All && p != Property::Items)
            return;
        qmenu.clear();
        for (std::size_t i = 0; i < menu.items().size(); ++i) {
            QAction* a = qmenu.addAction(Q(menu.items()[i].caption));
            QObject::connect(a, &QAction::triggered, &qmenu, [this, i] { menu.userChoose(i); });
        }
    }
    PopupMenu& menu;
    QMenu qmenu;
};

class TrayPeer : public ControlPeer {
public:
    explicit TrayPeer(TrayIcon& t) : tray(t)
    {
        retry.setInterval(2000);
        QObject::connect(&retry, &QTimer::timeout, &icon, [this] { tryShow(); });
    }
    void sync(Property p) override
    {
        if (p == Property::All || p == Property::Picture) {
            if (tray.icon())
                icon.setIcon(QIcon(PixmapOf(*tray.icon())));
        }
        if (p == Property::All || p == Property::Text)
            icon.setToolTip(Q(tray.text()));
        if (p == Property::All || p == Property::Active) {
            if (tray.active()) {
                tryShow();
            } else {
                retry.stop();
                icon.hide();
            }
        }
    }
    void tryShow()
    {
        if (tray.menu() && tray.menu()->peer() && !icon.contextMenu())
            icon.setContextMenu(&static_cast<MenuPeer*>(tray.menu()->peer())->qmenu);
        if (!tray.active())
            return;
        if (QSystemTrayIcon::isSystemTrayAvailable()) {
            retry.stop();
            icon.show();
            return;
        }
        if (!retry.isActive()) {
            // Said once per activation; the program goes on without the icon.
            std::fprintf(stderr, "kvitor: in the tray; no notification area yet, the icon appears when one does\n");
            retry.start();
        }
    }
    TrayIcon& tray;
    QSystemTrayIcon icon;
    QTimer retry;
};

class TimerPeer : public ControlPeer {
public:
    explicit TimerPeer(Timer& t) : timer(t)
    {
        QObject::connect(&qtimer, &QTimer::timeout, &qtimer, [this] { timer.fire(); });
    }
    void sync(Property p) override
    {
        if (p == Property::All || p == Property::Interval)
            qtimer.setInterval(timer.interval());
        if (p == Property::All || p == Property::Active || p == Property::Interval) {
            if (timer.enabled() && !qtimer.isActive())
                qtimer.start();
            else if (!timer.enabled())
                qtimer.stop();
        }
    }
    Timer& timer;
    QTimer qtimer;
};

} // namespace

QtBackend::QtBackend()
{
    TheBackend = this;
}

QtBackend::~QtBackend()
{
    if (TheBackend == this)
        TheBackend = nullptr;
}

QWidget* QtBackend::widgetOf(const Window& window)
{
    return window.peer() ? static_cast<QtPeer*>(window.peer())->widget : nullptr;
}

QMenu* QtBackend::menuOf(const PopupMenu& menu)
{
    return menu.peer() ? &static_cast<MenuPeer*>(menu.peer())->qmenu : nullptr;
}

std::unique_ptr<ControlPeer> QtBackend::createPeer(Control& c)
{
    switch (c.kind()) {
    case Kind::Window:
        return std::make_unique<WindowPeer>(static_cast<Window&>(c));
    case Kind::Label:
        return std::make_unique<LabelPeer>(static_cast<Label&>(c));
    case Kind::Edit:
        return std::make_unique<EditPeer>(static_cast<Edit&>(c));
    case Kind::MaskedEdit:
        return std::make_unique<MaskedEditPeer>(static_cast<MaskedEdit&>(c));
    case Kind::ComboBox:
        return std::make_unique<ComboPeer>(static_cast<ComboBox&>(c));
    case Kind::Button:
        return std::make_unique<ButtonPeer>(static_cast<Button&>(c));
    case Kind::CheckBox:
        return std::make_unique<CheckPeer>(static_cast<CheckBox&>(c));
    case Kind::RadioButton:
        return std::make_unique<RadioPeer>(static_cast<RadioButton&>(c));
    case Kind::DateEdit:
        return std::make_unique<DatePeer>(static_cast<DateEdit&>(c));
    case Kind::CalcEdit:
        return std::make_unique<CalcEditPeer>(static_cast<CalcEdit&>(c));
    case Kind::AnalogueClock:
        return std::make_unique<SimplePeer>(
            c, new ClockWidget(static_cast<AnalogueClock&>(c), ParentWidget(c)));
    case Kind::Bevel: {
        auto* f = new QFrame(ParentWidget(c));
        f->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        return std::make_unique<SimplePeer>(c, f);
    }
    case Kind::Image:
        return std::make_unique<ImagePeer>(static_cast<Image&>(c));
    case Kind::PopupMenu:
        return std::make_unique<MenuPeer>(static_cast<PopupMenu&>(c));
    case Kind::TrayIcon:
        return std::make_unique<TrayPeer>(static_cast<TrayIcon&>(c));
    case Kind::Timer:
        return std::make_unique<TimerPeer>(static_cast<Timer&>(c));
    case Kind::FileOpenDialog:
        return nullptr;
    }
    return nullptr;
}

std::optional<std::string> QtBackend::runFileOpenDialog(const FileOpenDialog& dialog)
{
    QString start = Q(dialog.initialDir);
    if (!dialog.fileName.empty())
        start = start.isEmpty() ? Q(dialog.fileName) : start + QLatin1Char('/') + Q(dialog.fileName);
    const QString chosen = QFileDialog::getOpenFileName(nullptr, QString(), start);
    if (chosen.isEmpty())
        return std::nullopt;
    return S(chosen);
}

void QtBackend::setApplicationTitle(Application& app)
{
    app_ = &app;
    QCoreApplication::setApplicationName(Q(app.title()));
}

void QtBackend::minimiseApplication(Application&)
{
    for (FormWidget* f : Forms())
        if (f->isVisible() && !(f->windowState() & Qt::WindowMinimized))
            f->showMinimized();
}

void QtBackend::restoreApplication(Application&)
{
    for (FormWidget* f : Forms())
        if (f->isVisible()) {
            f->setWindowState(f->windowState() & ~Qt::WindowMinimized);
            f->showNormal();
            f->raise();
            f->activateWindow();
        }
}

int QtBackend::runMessageLoop(Application& app)
{
    app_ = &app;
    return QApplication::exec();
}

void QtBackend::terminate(Application&)
{
    QCoreApplication::quit();
}

void QtBackend::showError(Application& app, const std::string& message)
{
    std::fprintf(stderr, "kvitor: %s\n", message.c_str());
    auto* box = new QMessageBox(QMessageBox::Critical, Q(app.title()), Q(message));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

} // namespace kvitor::ui
