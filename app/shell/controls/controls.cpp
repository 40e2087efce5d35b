/*
 * Keeps the state of a window's parts in memory and passes changes of it to the peers that show
 * them. A program's setter stores the new value, tells the peer which property changed and then,
 * where the kind has an event, runs the handler, so a handler reads the new state. What the user
 * does comes in through the user methods and ends in the same handlers. Without a peer the state
 * and the events work alike and only the telling is skipped. A window lists its controls by plain
 * pointer, gives them peers when it is realised, and is searched for radio button groups and
 * names.
 */
#include "controls.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace kvitor::ui {

// The window's list follows the order of construction, which is later the order in which peers are
// made. Only the base part exists at this point, so the list must not be used to call into the new
// control yet.
Control::Control(Kind kind, Window* window, std::string name) : kind_(kind), window_(window), name_(std::move(name))
{
    if (window_)
        window_->controls_.push_back(this);
}

Control::~Control()
{
    // The peer goes first, while the control is still in its window's list and its shared fields
    // can still be read.
    peer_.reset();
    if (window_) {
        auto& list = window_->controls_;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
}

void Control::sync(Property p)
{
    if (peer_)
        peer_->sync(p);
}

// The backend may hand over null; sync() then does nothing. A real peer gets one sync of
// everything, which brings it up to the state set before it existed.
void Control::attachPeer(std::unique_ptr<ControlPeer> peer)
{
    peer_ = std::move(peer);
    sync(Property::All);
}

void Control::setBounds(Rect r)
{
    if (r == bounds_)
        return;
    bounds_ = r;
    sync(Property::Bounds);
}

void Control::setVisible(bool on)
{
    if (on == visible_)
        return;
    visible_ = on;
    sync(Property::Visible);
}

void Control::setEnabled(bool on)
{
    if (on == enabled_)
        return;
    enabled_ = on;
    // A timer has nothing to grey out: being enabled means that it runs, so its peer is told
    // Active instead.
    sync(kind_ == Kind::Timer ? Property::Active : Property::Enabled);
}

// An equal text ends here, without an event. This also stops a handler that sets the same text
// again from recursing without end.
void Control::setText(const std::string& text)
{
    if (text == text_)
        return;
    text_ = text;
    sync(Property::Text);
    textChanged();
}

void Control::userSetText(const std::string& text)
{
    if (text == text_)
        return;
    text_ = text; // the peer shows it already
    textChanged();
}

void Control::setHint(const std::string& hint)
{
    if (hint == hint_)
        return;
    hint_ = hint;
    sync(Property::Hint);
}

Window::Window(Backend& backend, std::string name) : Control(Kind::Window, nullptr, std::move(name)), backend_(backend)
{
    // Written straight to the field: there is no peer to tell yet.
    visible_ = false;
}

Window::~Window()
{
    // Controls are members of the form and are destroyed before the window
    // object; anything left only loses its back pointer.
    controls_.clear();
}

void Window::setIcon(const Bitmap* icon)
{
    icon_ = icon;
    sync(Property::Picture);
}

// Does not compare with the present focus, so asking again reaches the peer again.
void Control::setFocus()
{
    if (window_)
        window_->focused_ = this;
    sync(Property::Focus);
}

bool Control::focused() const
{
    return window_ && window_->focusedControl() == this;
}

bool Window::userEscape()
{
    if (!cancelButton_ || !cancelButton_->visible() || !cancelButton_->enabled())
        return false;
    cancelButton_->userClick();
    return true;
}

void Window::userClose()
{
    if (onClose)
        onClose();
    else
        hide();
}

// The window's own peer is made before those of its controls, because a backend may count on it
// when it makes theirs. A second call does nothing, so a control added later gets no peer here.
// Making a peer must not add or remove controls, since the list is being walked.
void Window::realise()
{
    if (realised_)
        return;
    realised_ = true;
    attachPeer(backend_.createPeer(*this));
    for (Control* c : controls_)
        c->attachPeer(backend_.createPeer(*c));
}

Control* Window::find(const std::string& name) const
{
    for (Control* c : controls_)
        if (c->name() == name)
            return c;
    return nullptr;
}

void Edit::textChanged()
{
    if (onChange)
        onChange();
}

void MaskedEdit::userFinishedEditing()
{
    if (mask_.empty() || mask_[0] != '!')
        return;
    // Counts the mask's places without "!" and without the part from the first ";". In
    // "!90:00:00;1;_" the ";" is at 9, which gives 8; "9:05:07" has 7 characters and gets one
    // blank in front.
    const std::size_t positions = mask_.find(';') == std::string::npos ? mask_.size() - 1 : mask_.find(';') - 1;
    if (text_.size() < positions)
        setText(std::string(positions - text_.size(), ' ') + text_);
}

// Walks mask and text side by side, reading places beyond the text's end as blanks. With "!99", "
// 1" fits but "1 " does not, because its blank follows a digit.
bool MaskedEdit::complete() const
{
    const std::size_t semicolon = mask_.find(';');
    const std::string body = mask_.substr(0, semicolon);
    const bool leadingBlanks = !body.empty() && body[0] == '!';
    std::size_t pos = 0;
    bool digitSeen = false;
    for (std::size_t i = leadingBlanks ? 1 : 0; i < body.size(); ++i, ++pos) {
        const char m = body[i];
        const char c = pos < text_.size() ? text_[pos] : ' ';
        const bool digit = c >= '0' && c <= '9';
        if (m == '0') {
            if (!digit)
                return false;
        } else if (m == '9') {
            // An optional digit left out is a leading blank, never a gap
            // after a digit.
            if (!digit && (c != ' ' || (leadingBlanks && digitSeen)))
                return false;
        } else if (c != m) {
            return false;
        }
        digitSeen = digitSeen || digit;
    }
    // Refuses a text longer than the mask, and also a shorter one whose absent places passed as
    // optional blanks.
    return pos == text_.size();
}

// Both lists grow and are cleared together, so one index serves for an item and its description.
void ComboBox::addItem(const std::string& item, const std::string& description)
{
    items_.push_back(item);
    descriptions_.push_back(description);
    sync(Property::Items);
}

std::string ComboBox::itemCaption(std::size_t index) const
{
    const std::string& d = descriptions_.at(index);
    return d.empty() ? items_.at(index) : items_.at(index) + " \u2014 " + d;
}

void ComboBox::clearItems()
{
    items_.clear();
    descriptions_.clear();
    sync(Property::Items);
}

void DateEdit::setDate(int year, int month, int day)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", day, month, year);
    setText(buf);
}

std::optional<DateEdit::Date> DateEdit::date() const
{
    int d = 0, m = 0, y = 0;
    char tail = 0;
    // The tail character catches anything after the year: a fourth value read makes the count
    // differ from 3.
    if (std::sscanf(text_.c_str(), "%2d.%2d.%4d%c", &d, &m, &y, &tail) != 3)
        return std::nullopt;
    // sscanf also takes short numbers, signs and blanks, so "1.2.2024" gets this far. The length
    // is checked before the digit loop indexes up to place 9.
    if (text_.size() != 10 || text_[2] != '.' || text_[5] != '.')
        return std::nullopt;
    for (std::size_t i : {0u, 1u, 3u, 4u, 6u, 7u, 8u, 9u})
        if (text_[i] < '0' || text_[i] > '9')
            return std::nullopt;
    // February has 29 here; the leap test below takes the 29th away in other years, so 29.02.2023
    // is refused and 29.02.2000 accepted.
    static const int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (m < 1 || m > 12 || d < 1 || d > kDays[m - 1] || (m == 2 && d == 29 && !leap))
        return std::nullopt;
    return Date{y, m, d};
}

std::string CalcEdit::format(double v)
{
    if (!std::isfinite(v))
        v = 0.0;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", std::fabs(v));
    std::string digits(buf);
    const auto dot = digits.find('.');
    std::string whole = digits.substr(0, dot);
    const std::string cents = digits.substr(dot + 1);
    std::string grouped;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        // A blank goes in where the digits left are a multiple of three: "1234567" gets one before
        // the "2" (6 left) and one before the "5" (3 left), giving "1 234 567".
        if (i > 0 && (whole.size() - i) % 3 == 0)
            grouped += ' ';
        grouped += whole[i];
    }
    // Decided after rounding, so that -0.004 is shown as "0,00" and not "-0,00".
    const bool negative = v < 0 && (grouped != "0" || cents != "00");
    return (negative ? "-" : "") + grouped + "," + cents;
}

// When the text changes, textChanged() reads the value back from it, so 1.239 becomes the text
// "1,24" and the value 1.24 before onChange runs.
void CalcEdit::setValue(double v)
{
    value_ = v;
    setText(format(v));
}

std::optional<double> CalcEdit::parse(const std::string& text)
{
    // Blanks between thousands: a space, a no-break space (U+00A0) or a
    // narrow no-break space (U+202F), as number formats put them.
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ' ')
            continue;
        if (text.compare(i, 2, "\xC2\xA0") == 0) {
            ++i;
            continue;
        }
        if (text.compare(i, 3, "\xE2\x80\xAF") == 0) {
            i += 2;
            continue;
        }
        // Comma and point become the same character, so "1 234,5" turns into "1234.5" and the loop
        // below refuses a second separator of either sort.
        plain += text[i] == ',' ? '.' : text[i];
    }
    std::size_t i = 0;
    if (i < plain.size() && (plain[i] == '+' || plain[i] == '-'))
        ++i;
    std::size_t digits = 0, points = 0;
    for (; i < plain.size(); ++i) {
        if (plain[i] >= '0' && plain[i] <= '9')
            ++digits;
        else if (plain[i] == '.' && points == 0)
            ++points;
        else
            return std::nullopt;
    }
    // No digits covers an empty text, a lone sign and a lone comma; past this test plain[0]
    // exists. A double keeps up to 15 decimal digits faithfully.
    if (digits == 0 || digits > 15)
        return std::nullopt;
    // from_chars reads "." whatever the locale says.
    double v = 0.0;
    // from_chars takes a leading "-" but not a "+", so the plus is stepped over.
    const char* first = plain.data() + (plain[0] == '+' ? 1 : 0);
    const auto [end, ec] = std::from_chars(first, plain.data() + plain.size(), v);
    if (ec != std::errc() || end != plain.data() + plain.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

void CalcEdit::textChanged()
{
    // The value is what the text says, and 0 for a text that says no number.
    value_ = parse(text_).value_or(0.0);
    // Comes last, so that onChange finds value() already matching the text.
    Edit::textChanged();
}

void CalcEdit::userFinishedEditing()
{
    // A text that is no number stays as typed, so that the operator sees
    // what "Так" will refuse.
    if (text_.empty() || parse(text_))
        setText(format(value_));
}

void Button::userClick()
{
    if (enabled() && onClick)
        onClick();
}

void CheckBox::setChecked(bool on)
{
    if (on == checked_)
        return;
    checked_ = on;
    sync(Property::Checked);
    if (onClick)
        onClick();
}

// The others are cleared through their fields rather than by setChecked(). Unchecking a button
// directly checks no other, so a group may have none checked.
void RadioButton::setChecked(bool on)
{
    if (on == checked_)
        return;
    checked_ = on;
    sync(Property::Checked);
    if (on && window()) {
        for (Control* c : window()->controls())
            if (c != this && c->kind() == Kind::RadioButton) {
                auto* other = static_cast<RadioButton*>(c);
                if (other->checked_) {
                    other->checked_ = false;
                    other->sync(Property::Checked);
                }
            }
    }
}

// Keeps only the pointer, so the bitmap must outlive its use here. The peer is told even when the
// pointer is the same.
void Image::setPicture(const Bitmap* picture)
{
    picture_ = picture;
    sync(Property::Picture);
}

void PopupMenu::addItem(std::string itemName, std::string caption, std::function<void()> onClick)
{
    items_.push_back(Item{std::move(itemName), std::move(caption), std::move(onClick)});
    sync(Property::Items);
}

void PopupMenu::userChoose(std::size_t index)
{
    if (index >= items_.size())
        return;
    // Copy: the handler may change the menu.
    auto handler = items_[index].onClick;
    if (handler)
        handler();
}

void PopupMenu::userChoose(const std::string& itemName)
{
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i].name == itemName) {
            userChoose(i);
            // Stops at the first match and does not touch the list again, which the handler may
            // have changed.
            return;
        }
}

void TrayIcon::setActive(bool on)
{
    if (on == active_)
        return;
    active_ = on;
    // Set directly, so that the peer gets one Active and no separate Visible.
    visible_ = on;
    sync(Property::Active);
}

void TrayIcon::setIcon(const Bitmap* icon)
{
    if (icon == icon_)
        return;
    icon_ = icon;
    sync(Property::Picture);
}

// Equal messages are not skipped; the count tells a repeated one from the one before.
void TrayIcon::showMessage(const std::string& title, const std::string& text)
{
    messageTitle_ = title;
    messageText_ = text;
    ++messageCount_;
    sync(Property::Message);
}

void Timer::setInterval(int ms)
{
    if (ms == interval_)
        return;
    interval_ = ms;
    sync(Property::Interval);
}

void Timer::setWakeFile(const std::string& path)
{
    if (path == wakeFile_)
        return;
    wakeFile_ = path;
    sync(Property::WakeFile);
}

void Timer::fire()
{
    // A message loop nested in onTimer must not start it again.
    if (!enabled() || !onTimer || firing_)
        return;
    // The destructor clears the flag even if onTimer throws; otherwise the timer would never fire
    // again.
    struct Firing {
        bool& flag;
        explicit Firing(bool& f) : flag(f) { flag = true; }
        ~Firing() { flag = false; }
    } firing(firing_);
    onTimer();
}

bool FileOpenDialog::execute()
{
    auto chosen = window()->backend().runFileOpenDialog(*this);
    // On Cancel fileName keeps the proposed file.
    if (!chosen)
        return false;
    fileName = *chosen;
    return true;
}

Application::Application(Backend& backend) : backend_(backend) {}

void Application::setTitle(const std::string& title)
{
    // An empty title is passed on even when unchanged: title_ starts out empty, and a first empty
    // title would otherwise never reach the backend.
    if (title == title_ && !title.empty())
        return; // shown already (the state is shown again after every tick)
    title_ = title;
    backend_.setApplicationTitle(*this);
}

void Application::minimise()
{
    if (minimised_)
        return;
    // Set before the backend is called: if that reports the minimising through userMinimised(),
    // the test above ends the second call and onMinimise runs once.
    minimised_ = true;
    backend_.minimiseApplication(*this);
    if (onMinimise)
        onMinimise();
}

void Application::userMinimised()
{
    minimise();
}

void Application::restore()
{
    if (!minimised_)
        return;
    minimised_ = false;
    backend_.restoreApplication(*this);
}

int Application::run()
{
    // terminate() may come before the loop starts; the loop is then not entered.
    if (terminated_)
        return 0;
    return backend_.runMessageLoop(*this);
}

void Application::terminate()
{
    terminated_ = true;
    backend_.terminate(*this);
}

void Application::showError(const std::string& message)
{
    backend_.showError(*this, message);
}

} // namespace kvitor::ui
