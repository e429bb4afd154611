// The animation control (see controls.h).
#include "uilib/controls.h"

#include <algorithm>

#include "uilib/paint_manager.h"
#include "uilib/render.h"

// ---- CApngAnimUI -------------------------------------------------------------------------

CApngAnimUI::~CApngAnimUI() = default;

void* CApngAnimUI::GetInterface(const std::wstring& name) {
  if (name == L"ApngAnim") return this;
  return CControlUI::GetInterface(name);
}

void CApngAnimUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  using namespace uilib;
  // A frames attribute is clamped to at least 1, which keeps the modulo in DoEvent from dividing
  // by zero; interval is clamped to at least 10 ms.
  if (name == L"image" || name == L"bkimage") image_ = value;
  else if (name == L"frames") frames_ = std::max(1, ToInt(value, 1));
  else if (name == L"interval") interval_ = std::max(10, ToInt(value, 80));
  else if (name == L"autoplay") auto_play_ = ParseBool(value);
  else CControlUI::SetAttribute(name, value);
}

// Autoplay starts only with more than one frame, because a single image needs no timer.
void CApngAnimUI::DoInit() {
  if (auto_play_ && frames_ > 1) Play();
}

void CApngAnimUI::Play() {
  if (playing_ || !manager_) {
    playing_ = playing_ || !manager_ ? playing_ : true;
    return;
  }
  playing_ = true;
  // Timer id 1 is the one Pause kills. With one frame, Play marks the control as playing but
  // starts no timer.
  if (frames_ > 1) manager_->SetTimer(this, 1, static_cast<UINT>(interval_));
}

void CApngAnimUI::Pause() {
  if (!playing_) return;
  playing_ = false;
  if (manager_) manager_->KillTimer(this, 1);
}

void CApngAnimUI::Stop() {
  // Stop rewinds to frame 0 and repaints even when the animation was already paused.
  Pause();
  frame_ = 0;
  Invalidate();
}

void CApngAnimUI::SetVisible(bool visible) { CControlUI::SetVisible(visible); }

void CApngAnimUI::DoEvent(TEventUI& event) {
  if (event.Type == UIEVENT_TIMER) {
    // Each tick advances and wraps; with 4 frames the index runs 0, 1, 2, 3, 0.
    frame_ = (frame_ + 1) % frames_;
    Invalidate();
    return;
  }
  CControlUI::DoEvent(event);
}

void CApngAnimUI::PaintBkImage(Painter& painter) {
  if (!image_.empty()) painter.DrawImage(pos_, image_, frame_, frames_);
}
