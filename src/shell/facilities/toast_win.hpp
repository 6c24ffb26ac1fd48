// How the Windows notification layer's balloons can be found and answered:
// each toast has a message-only window of this class, titled with the
// toast's title, that owns one notification-area icon.
#pragma once

#include <windows.h>

namespace brevix::shell::facilities {

inline constexpr wchar_t kToastWindowClass[] = L"BrevixToast";
inline constexpr UINT kToastIconId = 1;
// The shell reports the balloon's fate with this message; the low word of
// its LPARAM is NIN_BALLOONUSERCLICK, NIN_BALLOONTIMEOUT or NIN_BALLOONHIDE.
inline constexpr UINT kToastCallbackMessage = WM_APP + 1;

}  // namespace brevix::shell::facilities
