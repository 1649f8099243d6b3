// The Windows error text: the one form in which a failed Windows or COM call reaches the user,
// "{message} ({code})" with the code as "0x" and eight upper-case hexadecimal digits, or the code
// alone when there is no message.
#pragma once

#include <windows.h>

#include <string>

namespace quenwick {

// A Win32 status as an HRESULT: values <= 0 unchanged, others 0x80070000 | (status & 0xFFFF).
HRESULT hresult_from_win32(long status);

// Call right after the failing call: the thread's COM error information (GetErrorInfo) is taken
// first, and consumed; without it, the system's message for the code.
std::string windows_error_text(HRESULT code);

// Drops the COM error information a failed call left on this thread (GetErrorInfo), for a
// failure that is not reported, so that a later failure's text cannot pick it up.
void discard_error_info();

}  // namespace quenwick
