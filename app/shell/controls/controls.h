// kvitor's control layer: the few kinds of window parts that TForm1, TForm2
// and TForm3 are made of, written once and shown by a backend (Win32, Qt 6,
// or headless for tests).
//
// How it is built
// - Every control is a concrete object that holds its own state (caption,
//   place, visibility, text, ...). The forms only talk to these objects.
// - A backend gives each control a peer (ControlPeer) when its window is
//   realised. The control tells its peer which property changed
//   (ControlPeer::sync) and the peer reads the new value from the control.
//   The peer reports what the user did by calling the control's user*()
//   methods; it never echoes those back to the screen by itself.
// - Before realise() (and in the headless backend, which has no peers) the
//   controls work just the same; only nothing is on a screen.
//
// Rules every backend can rely on
// - Texts are UTF-8. Place and size are pixels: for a Window its outer frame
//   in screen coordinates, for a control its rectangle in the client area of
//   its window. A width or height of 0 means "size to the content" (labels).
// - Change events fire the way the forms expect them (the VCL's way): an
//   edit's, a combo box's, a masked, date or calculator edit's onChange, and
//   a check box's onClick, fire whenever the value really changes, whether
//   the program set it or the user did. Buttons, menu items, timers and the
//   minimise event fire only on their occasion.
// - Radio buttons of one window form one group: checking one unchecks the
//   others (without events).
// - Everything runs on the one GUI thread. Event handlers may show or hide
//   windows, change any control, and run modal dialogs.
// - Every window uses the font "MS Sans Serif", 8 points (kFormFont); a
//   backend without that font takes its nearest sans-serif font of the
//   same pixel size.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kvitor::ui {

class Backend;
class ControlPeer;
class Window;
class Button;

inline constexpr const char* kFormFontName = "MS Sans Serif";
inline constexpr int kFormFontPoints = 8;

struct Rect {
    int left = 0;
    int top = 0;
    int width = 0;  // 0: size to the content
    int height = 0; // 0: size to the content
    bool operator==(const Rect&) const = default;
};

// A picture: rows top to bottom, each pixel three bytes R, G, B.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
    bool operator==(const Bitmap&) const = default;
};

// A colour as 0xRRGGBB; kSystemScrollBar stands for the system's scroll-bar
// colour, which the backend resolves.
using Color = std::uint32_t;
inline constexpr Color kSystemScrollBar = 0xFF000000u;

// What a peer is told has changed. kAll after the peer is made.
enum class Property {
    All,
    Bounds,
    Visible,
    Enabled,
    Text,    // caption of a window, label, button, check box, radio button, menu item; text of an edit
    Checked, // check box, radio button
    Items,   // combo box list, popup menu items
    Active,  // timer running, tray icon shown
    Interval,
    Picture,  // image, tray icon, window icon
    WakeFile, // timer's wake file
    Hint,     // the tip shown when the pointer rests on a control
    Message,  // a tray icon's notification
    Focus,    // the control takes the keyboard focus (at once, or when its window is next active)
};

enum class Kind {
    Window,
    Label,
    Edit,
    MaskedEdit,
    ComboBox,
    Button,
    CheckBox,
    RadioButton,
    DateEdit,
    CalcEdit,
    AnalogueClock,
    Bevel,
    Image,
    PopupMenu,
    TrayIcon,
    Timer,
    FileOpenDialog,
};

// The part of a control that all kinds share.
class Control {
public:
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;
    virtual ~Control();

    Kind kind() const { return kind_; }
    const std::string& name() const { return name_; } // the designer's name: "Button1", "Port"
    Window* window() const { return window_; }         // null for a Window itself
    ControlPeer* peer() const { return peer_.get(); }

    const Rect& bounds() const { return bounds_; }
    void setBounds(Rect r);
    int left() const { return bounds_.left; }
    int top() const { return bounds_.top; }
    int width() const { return bounds_.width; }
    int height() const { return bounds_.height; }

    bool visible() const { return visible_; }
    virtual void setVisible(bool on);
    void show() { setVisible(true); }
    void hide() { setVisible(false); }
    bool enabled() const { return enabled_; }
    void setEnabled(bool on);

    // Caption or text, by kind (see Property::Text).
    const std::string& text() const { return text_; }
    void setText(const std::string& text);
    // The user typed or chose a new text (edits, combo box).
    void userSetText(const std::string& text);

    // The tip shown when the pointer rests on the control (empty: none).
    const std::string& hint() const { return hint_; }
    void setHint(const std::string& hint);

    // Gives the control the keyboard focus: Space and Enter then act on it.
    void setFocus();
    // The control that was last given the focus in its window (or null).
    bool focused() const;

    // Gives the control its peer (called by Window::realise).
    void attachPeer(std::unique_ptr<ControlPeer> peer);

protected:
    Control(Kind kind, Window* window, std::string name);
    void sync(Property p);
    virtual void textChanged() {}

    std::string text_;
    bool visible_ = true;

private:
    std::string hint_;
    Kind kind_;
    Window* window_;
    std::string name_;
    Rect bounds_;
    bool enabled_ = true;
    std::unique_ptr<ControlPeer> peer_;
};

// What the backend does with one control. Peers are owned by their control.
class ControlPeer {
public:
    virtual ~ControlPeer() = default;
    // The control's property p (or all of them) changed: read it and show it.
    virtual void sync(Property p) = 0;
};

// Border icons of a window's title bar.
enum BorderIcons : unsigned {
    kNoBorderIcons = 0,
    kSystemMenu = 1,  // the system menu and the close box
    kMinimise = 2,
    kMaximise = 4,
};

// A top-level window (a form). Its text is the caption; its bounds are the
// outer frame on the screen. Hidden until shown.
class Window : public Control {
public:
    Window(Backend& backend, std::string name);
    ~Window() override;

    Backend& backend() const { return backend_; }

    unsigned borderIcons() const { return borderIcons_; }
    void setBorderIcons(unsigned icons) { borderIcons_ = icons; }
    // Centred on the screen when first shown; the bounds' left and top are
    // then ignored.
    bool centred() const { return centred_; }
    void setCentred(bool on) { centred_ = on; }
    const Bitmap* icon() const { return icon_; } // the program's icon, or null
    void setIcon(const Bitmap* icon);

    // The close box (or the system menu's Close). Without a handler the
    // window hides itself. Minimising a window is not a window event: the
    // backend reports it as Application::userMinimised.
    std::function<void()> onClose;
    void userClose();

    // Creates the peers of the window and of all its controls, in the order
    // the controls were made. Call once, after every part is set up.
    void realise();

    const std::vector<Control*>& controls() const { return controls_; }
    Control* find(const std::string& name) const;

    // Esc in the window clicks this button (none: Esc does nothing). Enter
    // clicks the button that has the focus.
    Button* cancelButton() const { return cancelButton_; }
    void setCancelButton(Button* button) { cancelButton_ = button; }
    // The control last given the focus (Control::setFocus), or null.
    Control* focusedControl() const { return focused_; }
    // The user moved the focus (backends report it).
    void userFocused(Control* control) { focused_ = control; }
    // The user pressed Esc: clicks the cancel button, if any; true when one acted.
    bool userEscape();

private:
    friend class Control;
    Backend& backend_;
    unsigned borderIcons_ = kSystemMenu | kMinimise | kMaximise;
    bool centred_ = false;
    const Bitmap* icon_ = nullptr;
    std::vector<Control*> controls_;
    bool realised_ = false;
    Button* cancelButton_ = nullptr;
    Control* focused_ = nullptr;
};

class Label : public Control {
public:
    Label(Window& w, std::string name) : Control(Kind::Label, &w, std::move(name)) {}
    bool bold() const { return bold_; }
    void setBold(bool on) { bold_ = on; }

private:
    bool bold_ = false;
};

// A one-line edit. onChange fires on every change of its text.
class Edit : public Control {
public:
    Edit(Window& w, std::string name) : Control(Kind::Edit, &w, std::move(name)) {}
    std::function<void()> onChange;
    // A password edit shows every character as this one; 0 shows the text.
    char32_t passwordChar() const { return passwordChar_; }
    void setPasswordChar(char32_t c) { passwordChar_ = c; }
    int maxLength() const { return maxLength_; } // 0: no limit
    void setMaxLength(int n) { maxLength_ = n; }

protected:
    Edit(Kind k, Window& w, std::string name) : Control(k, &w, std::move(name)) {}
    void textChanged() override;

private:
    char32_t passwordChar_ = 0;
    int maxLength_ = 0;
};

// An edit with an edit mask in the VCL's notation, for instance
// "!90:00:00;1;_": 9 an optional digit, 0 a required digit, other characters
// literal; "!" keeps missing optional characters as leading blanks; ";1"
// keeps the literals in the text; "_" is the placeholder while editing.
// The text always holds the literals and a blank for each empty position.
class MaskedEdit : public Edit {
public:
    MaskedEdit(Window& w, std::string name) : Edit(Kind::MaskedEdit, w, std::move(name)) {}
    const std::string& editMask() const { return mask_; }
    void setEditMask(std::string mask) { mask_ = std::move(mask); }
    // The user left the field: with "!", a text shorter than the mask is
    // filled with leading blanks ("9:05:07" becomes " 9:05:07").
    void userFinishedEditing();
    // True when the text fits the mask: every literal in its place and a
    // digit in every required position ("0"); an optional position ("9")
    // may be blank, and with "!" only before the first digit.
    bool complete() const;

private:
    std::string mask_;
};

// A combo box with an editable text and a drop-down list. onChange fires on
// every change of the text, typed or chosen from the list.
class ComboBox : public Edit {
public:
    ComboBox(Window& w, std::string name) : Edit(Kind::ComboBox, w, std::move(name)) {}
    const std::vector<std::string>& items() const { return items_; }
    // An item with a description the list shows beside it ("COM3", "USB
    // Serial Port"); choosing the item puts only the item into the text.
    void addItem(const std::string& item, const std::string& description = "");
    const std::string& itemDescription(std::size_t index) const { return descriptions_.at(index); }
    // The text of the list's row: the item, and its description after a dash.
    std::string itemCaption(std::size_t index) const;
    void clearItems();

private:
    std::vector<std::string> items_;
    std::vector<std::string> descriptions_;
};

// A date edit with a calendar button. Its text is the date as DD.MM.YYYY
// (the layout the dialog's conversion reads, whatever the regional settings);
// the user may also type into it.
class DateEdit : public Edit {
public:
    DateEdit(Window& w, std::string name) : Edit(Kind::DateEdit, w, std::move(name)) {}
    void setDate(int year, int month, int day);
    // The date the text holds, if it is a date of the calendar written as
    // DD.MM.YYYY (31.02.2024 and 1.2.2024 are not).
    struct Date {
        int year, month, day;
    };
    std::optional<Date> date() const;
};

// A number edit with a pop-up calculator. Its value is shown with the
// display format ",0.00": two decimals after a decimal comma and a space
// between thousands, and 0 is shown as "0,00". While the user types, the
// text is what was typed and the value follows it: a text that is not a
// plain decimal number (empty, "abc", "7xyz", "0x10", "1e3") is the value 0,
// never the value before it. userFinishedEditing() shows the value again in
// the display format (a text that is no number stays as it was typed).
class CalcEdit : public Edit {
public:
    CalcEdit(Window& w, std::string name) : Edit(Kind::CalcEdit, w, std::move(name)) { setValue(0.0); }
    double value() const { return value_; }
    void setValue(double v);
    void userFinishedEditing();
    static std::string format(double v);
    // A plain decimal number: an optional sign, digits with blanks between
    // thousands, a decimal comma or point; nothing else.
    static std::optional<double> parse(const std::string& text);

protected:
    void textChanged() override;

private:
    double value_ = 0.0;
};

class Button : public Control {
public:
    Button(Window& w, std::string name) : Control(Kind::Button, &w, std::move(name)) {}
    std::function<void()> onClick;
    void userClick();
};

// A check box. onClick fires whenever its state changes (user or program).
class CheckBox : public Control {
public:
    CheckBox(Window& w, std::string name) : Control(Kind::CheckBox, &w, std::move(name)) {}
    std::function<void()> onClick;
    bool checked() const { return checked_; }
    void setChecked(bool on);
    void userClick() { setChecked(!checked_); }

private:
    bool checked_ = false;
};

// A radio button; all radio buttons of a window are one group.
class RadioButton : public Control {
public:
    RadioButton(Window& w, std::string name) : Control(Kind::RadioButton, &w, std::move(name)) {}
    bool checked() const { return checked_; }
    void setChecked(bool on);
    void userClick() { setChecked(true); }

private:
    friend class Window;
    bool checked_ = false;
};

// An analogue clock showing the running local time; the backend keeps it
// going. Colours: the dots of the hours, the face, the text.
class AnalogueClock : public Control {
public:
    AnalogueClock(Window& w, std::string name) : Control(Kind::AnalogueClock, &w, std::move(name)) {}
    Color dotColor = 0x008000;        // green
    Color faceColor = kSystemScrollBar;
    Color textColor = 0x800000;       // maroon
};

// A sunken frame.
class Bevel : public Control {
public:
    Bevel(Window& w, std::string name) : Control(Kind::Bevel, &w, std::move(name)) {}
};

// A picture, drawn at its natural size from the top left of the rectangle.
class Image : public Control {
public:
    Image(Window& w, std::string name) : Control(Kind::Image, &w, std::move(name)) {}
    const Bitmap* picture() const { return picture_; }
    void setPicture(const Bitmap* picture);

private:
    const Bitmap* picture_ = nullptr;
};

// A popup menu: items top to bottom. An item without a handler does nothing
// when chosen (the dashed separators of the tray menu are such items).
class PopupMenu : public Control {
public:
    struct Item {
        std::string name;    // "N8"
        std::string caption; // "Корегування часу"
        std::function<void()> onClick;
    };
    PopupMenu(Window& w, std::string name) : Control(Kind::PopupMenu, &w, std::move(name)) {}
    void addItem(std::string itemName, std::string caption, std::function<void()> onClick);
    const std::vector<Item>& items() const { return items_; }
    // The user chose the item of this index; out-of-range indices do nothing.
    void userChoose(std::size_t index);
    void userChoose(const std::string& itemName);

private:
    std::vector<Item> items_;
};

// The notification-area icon. Text is its tip. Inactive means not shown.
// A backend that has no notification area yet keeps trying to show the icon
// while it is active.
class TrayIcon : public Control {
public:
    TrayIcon(Window& w, std::string name) : Control(Kind::TrayIcon, &w, std::move(name)) { visible_ = false; }
    bool active() const { return active_; }
    void setActive(bool on);
    const Bitmap* icon() const { return icon_; }
    void setIcon(const Bitmap* icon);
    PopupMenu* menu() const { return menu_; }
    void setMenu(PopupMenu* menu) { menu_ = menu; }
    // A notification beside the icon (a balloon on Windows): a title and a
    // text. Shown while the icon is active; without a notification area the
    // backend shows nothing.
    void showMessage(const std::string& title, const std::string& text);
    const std::string& messageTitle() const { return messageTitle_; }
    const std::string& messageText() const { return messageText_; }
    int messageCount() const { return messageCount_; }

private:
    std::string messageTitle_;
    std::string messageText_;
    int messageCount_ = 0;
    bool active_ = false;
    const Bitmap* icon_ = nullptr;
    PopupMenu* menu_ = nullptr;
};

// A timer; while enabled, onTimer fires every interval milliseconds.
// fire() is what the backend calls (and what tests call): it runs onTimer
// when the timer is enabled.
//
// A timer may also be woken by a file (its wake file, a UTF-8 path): the
// backend watches the file's folder and fires the timer at once, between its
// intervals, when a file of that name is renamed into place or closed after
// writing (Windows, which tells no closing: added, renamed into place or
// written). The intervals go on as they were. A wake of a disabled timer does
// nothing; one that arrives while onTimer runs is taken after it returns.
// onTimer never runs inside itself: fire() from a message loop nested in it
// does nothing. Where the folder cannot be watched, the timer only keeps its
// intervals.
class Timer : public Control {
public:
    Timer(Window& w, std::string name) : Control(Kind::Timer, &w, std::move(name)) { setEnabled(false); }
    int interval() const { return interval_; }
    void setInterval(int ms);
    const std::string& wakeFile() const { return wakeFile_; }
    void setWakeFile(const std::string& path); // empty: no wake
    std::function<void()> onTimer;
    void fire();

private:
    int interval_ = 1000;
    std::string wakeFile_;
    bool firing_ = false;
};

// The file open dialog: no filter, the default options.
class FileOpenDialog : public Control {
public:
    FileOpenDialog(Window& w, std::string name) : Control(Kind::FileOpenDialog, &w, std::move(name)) {}
    std::string initialDir; // folder to start in; empty for the current one
    std::string fileName;   // file to propose; after OK, the chosen file's full path
    // Runs the dialog modally; true on OK.
    bool execute();
};

// The application object: the taskbar title, the minimised state of the
// whole program, the message loop.
class Application {
public:
    explicit Application(Backend& backend);
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    Backend& backend() const { return backend_; }
    const std::string& title() const { return title_; }
    void setTitle(const std::string& title);

    // The minimise event: the user minimised the main window, or minimise()
    // was called while the program was not minimised.
    std::function<void()> onMinimise;
    bool minimised() const { return minimised_; }
    void minimise();
    void restore();
    void userMinimised(); // called by the backend

    // Runs the message loop until terminate(); returns the exit code.
    int run();
    void terminate();
    bool terminated() const { return terminated_; }

    // The standard error box for an error the program does not handle
    // itself (an unwritable "kvitor.ini").
    void showError(const std::string& message);

private:
    Backend& backend_;
    std::string title_;
    bool minimised_ = false;
    bool terminated_ = false;
};

// A backend: makes the peers and runs the application's side of the screen.
class Backend {
public:
    virtual ~Backend() = default;
    // A peer for the control (its window's peer exists already, except for
    // a Window itself). May return null: the control then lives in memory only.
    virtual std::unique_ptr<ControlPeer> createPeer(Control& control) = 0;
    // Runs a file open dialog modally: the chosen file's full path, or nothing
    // on Cancel.
    virtual std::optional<std::string> runFileOpenDialog(const FileOpenDialog& dialog) = 0;

    virtual void setApplicationTitle(Application& app) = 0;
    virtual void minimiseApplication(Application& app) = 0;
    virtual void restoreApplication(Application& app) = 0;
    virtual int runMessageLoop(Application& app) = 0;
    virtual void terminate(Application& app) = 0;
    virtual void showError(Application& app, const std::string& message) = 0;
    // False on a desktop without a notification area (stock GNOME): the
    // program then keeps its main window reachable instead of hiding it.
    virtual bool hasNotificationArea() { return true; }
    // Runs task on the GUI thread from its message loop, soon. The one call
    // that may come from any thread (the HTTP interface's threads use it to
    // wake the GUI thread when a job waits).
    virtual void postToGuiThread(std::function<void()> task) = 0;
    // True where the engine runs on a thread of its own (the real front
    // ends); false runs it on the GUI thread, each call at once (the headless
    // tests that drive it step by step).
    virtual bool engineOnOwnThread() { return true; }
};

} // namespace kvitor::ui
