#include "controls.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kvitor::ui {

Control::Control(Kind kind, Window* window, std::string name) : kind_(kind), window_(window), name_(std::move(name))
{
    if (window_)
        window_->controls_.push_back(this);
}

Control::~Control()
{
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
    sync(kind_ == Kind::Timer ? Property::Active : Property::Enabled);
}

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

Window::Window(Backend& backend, std::string name) : Control(Kind::Window, nullptr, std::move(name)), backend_(backend)
{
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

void Window::userClose()
{
    if (onClose)
        onClose();
    else
        hide();
}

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
    const std::size_t positions = mask_.find(';') == std::string::npos ? mask_.size() - 1 : mask_.find(';') - 1;
    if (text_.size() < positions)
        setText(std::string(positions - text_.size(), ' ') + text_);
}

void ComboBox::addItem(const std::string& item)
{
    items_.push_back(item);
    sync(Property::Items);
}

void ComboBox::clearItems()
{
    items_.clear();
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
    if (std::sscanf(text_.c_str(), "%2d.%2d.%4d%c", &d, &m, &y, &tail) != 3)
        return std::nullopt;
    if (m < 1 || m > 12 || d < 1 || d > 31)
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
        if (i > 0 && (whole.size() - i) % 3 == 0)
            grouped += ' ';
        grouped += whole[i];
    }
    const bool negative = v < 0 && (grouped != "0" || cents != "00");
    return (negative ? "-" : "") + grouped + "," + cents;
}

void CalcEdit::setValue(double v)
{
    value_ = v;
    setText(format(v));
}

void CalcEdit::textChanged()
{
    // The value follows the text wherever the text reads as a number.
    std::string plain;
    for (char c : text_) {
        if (c == ' ')
            continue;
        plain += (c == ',') ? '.' : c;
    }
    char* end = nullptr;
    const double v = std::strtod(plain.c_str(), &end);
    if (!plain.empty() && end && *end == '\0' && std::isfinite(v))
        value_ = v;
    Edit::textChanged();
}

void CalcEdit::userFinishedEditing()
{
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
            return;
        }
}

void TrayIcon::setActive(bool on)
{
    if (on == active_)
        return;
    active_ = on;
    visible_ = on;
    sync(Property::Active);
}

void TrayIcon::setIcon(const Bitmap* icon)
{
    icon_ = icon;
    sync(Property::Picture);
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
    if (!chosen)
        return false;
    fileName = *chosen;
    return true;
}

Application::Application(Backend& backend) : backend_(backend) {}

void Application::setTitle(const std::string& title)
{
    title_ = title;
    backend_.setApplicationTitle(*this);
}

void Application::minimise()
{
    if (minimised_)
        return;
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
