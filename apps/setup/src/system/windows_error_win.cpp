#include "system/windows_error.h"

#include <oleauto.h>
#include <wrl/client.h>

#include <cstdio>
#include <cwchar>

#include "base/os_error.h"
#include "base/text.h"
#include "base/win_handles.h"

namespace quenwick {

// The restricted error information interface of Windows 8 and later (IRestrictedErrorInfo), which
// some SDKs (mingw-w64) do not declare. Its implementations live in other modules: it must not be
// in an unnamed namespace, or the compiler may conclude that no object implements it and drop
// the calls.
struct RestrictedErrorInfo : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetErrorDetails(BSTR* description, HRESULT* error,
                                                    BSTR* restricted_description,
                                                    BSTR* capability_sid) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetReference(BSTR* reference) = 0;
};

namespace {

constexpr IID kIidRestrictedErrorInfo = {
    0x82BA7092, 0x4C88, 0x427D, {0xA7, 0xBC, 0x16, 0xDD, 0x93, 0xFE, 0xB6, 0x7E}};

using UniqueBstr = Unique<CloseWith<BSTR, &SysFreeString>>;

std::wstring bstr_text(const UniqueBstr& text) {
  return text ? std::wstring(text.get(), SysStringLen(text.get())) : std::wstring();
}

// The description the failing COM call left on this thread, trimmed; empty when there is none.
std::wstring error_info_description() {
  Microsoft::WRL::ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.GetAddressOf()) != S_OK || !info) return {};
  std::wstring text;
  Microsoft::WRL::ComPtr<RestrictedErrorInfo> restricted;
  if (SUCCEEDED(info->QueryInterface(kIidRestrictedErrorInfo,
                                     reinterpret_cast<void**>(restricted.GetAddressOf()))) &&
      restricted) {
    UniqueBstr description, restricted_description, capability_sid;
    HRESULT error = S_OK;
    if (SUCCEEDED(restricted->GetErrorDetails(
            description.put(), &error, restricted_description.put(), capability_sid.put()))) {
      text = bstr_text(restricted_description);
      if (text.empty()) text = bstr_text(description);
    }
  }
  if (text.empty()) {
    UniqueBstr description;
    if (SUCCEEDED(info->GetDescription(description.put()))) text = bstr_text(description);
  }
  // A BSTR may hold NULs; the text ends at the first one.
  text.resize(std::wcslen(text.c_str()));
  return trim_trailing_space(std::move(text));
}

std::wstring system_message(HRESULT code) {
  DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD message_id = static_cast<DWORD>(code);
  UniqueModule ntdll;
  if (message_id & FACILITY_NT_BIT) {
    message_id &= ~static_cast<DWORD>(FACILITY_NT_BIT);
    ntdll.reset(LoadLibraryExA("ntdll.dll", nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS));
    // Without ntdll the system's own table is still searched.
    if (ntdll) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  }
  UniqueLocalString buffer;
  const DWORD length = FormatMessageW(flags, ntdll.get(), message_id, 0,
                                      reinterpret_cast<LPWSTR>(buffer.put()), 0, nullptr);
  if (length == 0 || !buffer) return {};
  return trim_trailing_space(std::wstring(buffer.get(), length));
}

}  // namespace

HRESULT hresult_from_win32(long status) {
  if (status <= 0) return static_cast<HRESULT>(status);
  return static_cast<HRESULT>(0x80070000u | (static_cast<unsigned long>(status) & 0xFFFFu));
}

std::string windows_error_text(HRESULT code) {
  std::wstring message = error_info_description();
  if (message.empty()) message = system_message(code);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
  if (message.empty()) return hex;
  return fill_template("{} ({})", {to_utf8(message), hex});
}

void discard_error_info() {
  Microsoft::WRL::ComPtr<IErrorInfo> info;
  (void)GetErrorInfo(0, info.GetAddressOf());  // taking it is all that is wanted; S_FALSE: none
}

}  // namespace quenwick
