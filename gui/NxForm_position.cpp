// The stored window position: its 22-character text and how it is applied.
#include <algorithm>
#include <charconv>

#include "foundation/Basics.h"
#include "gui/NxForm.h"

namespace {

std::string PadRight(const std::string& S, size_t Width) {
  return S.size() >= Width ? S : S + std::string(Width - S.size(), ' ');
}

std::string PadLeft(const std::string& S, size_t Width) {
  return S.size() >= Width ? S : std::string(Width - S.size(), ' ') + S;
}

// The number in characters First..First+Count-1 (1-based) of Text, trimmed;
// Default when they hold no number.
int32_t FieldOr(const std::string& Text, size_t First, size_t Count, int32_t Default) {
  if (Text.size() < First) return Default;
  const std::string Field = TrimStr(Text.substr(First - 1, Count));
  int32_t Value = 0;
  const char* Begin = Field.data();
  const char* End = Field.data() + Field.size();
  if (Begin != End && *Begin == '+') ++Begin;
  const auto [Ptr, Ec] = std::from_chars(Begin, End, Value);
  if (Field.empty() || Ec != std::errc() || Ptr != End) return Default;
  return Value;
}

// Fits a span of Size at Start into 0..Room: moved first (its end onto the
// room's end, its start not before 0), shrunk only when it is still larger
// than the room, and never below Least.
void FitSpan(int32_t& Start, int32_t& Size, int32_t Least, int32_t Room) {
  if (Start + Size <= Room) return;
  Start = std::max(0, Room - Size);
  if (Size > Room) Size = std::max(Least, std::max(Room, 0));
}

}  // namespace

std::string FormatFormPosition(const TFormBounds& B, int32_t State) {
  return PadRight(std::to_string(B.Left), 5) + PadRight(std::to_string(B.Top), 5) +
         PadRight(std::to_string(B.Width), 5) + PadRight(std::to_string(B.Height), 5) +
         PadLeft(std::to_string(State), 2);
}

TFormPlacement PlaceStoredPosition(const std::string& Stored, const TFormBounds& Current,
                                   int32_t CurrentState, bool Visible, bool ApplySize,
                                   int32_t DesktopWidth, int32_t DesktopHeight, int32_t MinWidth,
                                   int32_t MinHeight) {
  TFormPlacement P;
  P.Bounds = Current;
  if (Stored.empty()) return P;
  const int32_t State = FieldOr(Stored, 21, 2, CurrentState);
  if (State == fwsMaximized) {
    P.Maximize = Visible;
    return P;
  }
  const int32_t Left = FieldOr(Stored, 1, 5, Current.Left);
  const int32_t Top = FieldOr(Stored, 6, 5, Current.Top);
  if (Left < DesktopWidth && Top < DesktopHeight && Left >= -20 && Top >= 4) {
    P.Bounds.Left = Left;
    P.Bounds.Top = Top;
  }
  if (ApplySize) {
    // A size left by a larger scale or a collapsed window opens at the
    // form's least size, so its controls are all there.
    P.Bounds.Width = std::max(FieldOr(Stored, 11, 5, Current.Width), MinWidth);
    P.Bounds.Height = std::max(FieldOr(Stored, 16, 5, Current.Height), MinHeight);
    FitSpan(P.Bounds.Left, P.Bounds.Width, MinWidth, DesktopWidth);
    FitSpan(P.Bounds.Top, P.Bounds.Height, MinHeight, DesktopHeight);
  }
  return P;
}

std::string FormPositionKey(const std::string& ComponentName) { return "Pos" + ComponentName; }
