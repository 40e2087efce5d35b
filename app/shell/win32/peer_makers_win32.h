// The peers of the kinds of control, each made by its own file, and the
// window procedures of our own window classes, which the backend registers.
#pragma once

#include "backend_win32.h"

#include <windows.h>

#include <memory>

namespace kvitor::win32 {

// FormOf() casts a window's peer to PeerBase unchecked, so the peer made here must derive from it.
// It must also have its window before the form's child controls are made, since they are created
// with that window as parent.
std::unique_ptr<ui::ControlPeer> MakeFormPeer(BackendWin32& b, ui::Window& window);
std::unique_ptr<ui::ControlPeer> MakeBevelPeer(ui::Control& bevel);
std::unique_ptr<ui::ControlPeer> MakeLabelPeer(BackendWin32& b, ui::Label& label);
std::unique_ptr<ui::ControlPeer> MakeEditPeer(BackendWin32& b, ui::Edit& edit);
std::unique_ptr<ui::ControlPeer> MakeComboBoxPeer(BackendWin32& b, ui::ComboBox& combo);
std::unique_ptr<ui::ControlPeer> MakeButtonPeer(BackendWin32& b, ui::Button& button);
std::unique_ptr<ui::ControlPeer> MakeCheckBoxPeer(BackendWin32& b, ui::CheckBox& box);
std::unique_ptr<ui::ControlPeer> MakeRadioPeer(BackendWin32& b, ui::RadioButton& radio);
// Needs no class name below: it subclasses the system's EDIT class.
std::unique_ptr<ui::ControlPeer> MakeMaskedEditPeer(BackendWin32& b, ui::MaskedEdit& edit);
std::unique_ptr<ui::ControlPeer> MakeDateEditPeer(BackendWin32& b, ui::DateEdit& edit);
std::unique_ptr<ui::ControlPeer> MakeCalcEditPeer(BackendWin32& b, ui::CalcEdit& edit);
std::unique_ptr<ui::ControlPeer> MakeClockPeer(BackendWin32& b, ui::AnalogueClock& clock);
// The caller owns the peer, and destroying it destroys its window too.
std::unique_ptr<ui::ControlPeer> MakeImagePeer(BackendWin32& b, ui::Image& image);

// A class must be registered under its name before a peer creates a window of it, or the creation
// fails.
inline constexpr const wchar_t* kClockClass = L"KvitorClock";
inline constexpr const wchar_t* kImageClass = L"KvitorImage";
inline constexpr const wchar_t* kCalculatorClass = L"KvitorCalculator";

LRESULT CALLBACK FormProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
LRESULT CALLBACK ClockProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
// Casts the peer it finds to ImagePeer, so kImageClass must serve no other kind of peer.
LRESULT CALLBACK ImageProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
LRESULT CALLBACK CalculatorProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);

} // namespace kvitor::win32
