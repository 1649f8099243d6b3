/*
 * Checks how a Win32 status becomes an HRESULT and how an HRESULT becomes a text made of a message
 * and its hexadecimal code. The message can come from the system's tables or from the error object
 * of the calling thread, and the tests go through both sources. A test that needs an error object
 * puts it in the thread's slot with SetErrorInfo just before it asks for the text, because reading
 * the text empties the slot. RestrictedError supplies such an object with a second interface, so
 * that the order of preference among its descriptions can be seen.
 */
#include "system/windows_error.h"

#include <oleauto.h>

#include <gtest/gtest.h>

#include "error_text.h"

namespace quenwick {
namespace {

using test_support::is_message_then_code;

// A positive status keeps its low 16 bits and gets 0x80070000 added: 1021 is 0x3FD and gives
// 0x800703FD, while 0x12345 is cut to 0x2345 and gives 0x80072345.
TEST(HresultFromWin32Test, MapsStatusCodes) {
  const struct {
    long status;
    unsigned long expected;
  } cases[] = {
      {0, 0},
      {5, 0x80070005},
      {1021, 0x800703FD},
      {0x12345, 0x80072345},  // only the low 16 bits are kept
      {-5, 0xFFFFFFFB},       // a value <= 0 is already an HRESULT
  };
  for (const auto& c : cases) {
    // HRESULT is signed, so the cast lets failure codes compare with the unsigned literals: -5
    // turns into 0xFFFFFFFB.
    EXPECT_EQ(static_cast<unsigned long>(hresult_from_win32(c.status)), c.expected) << c.status;
  }
}

// The wording of system messages depends on the Windows language, so these cases compare only the
// shape and the code.
TEST(WindowsErrorTextTest, SystemMessageThenEightUpperCaseDigits) {
  EXPECT_TRUE(is_message_then_code(windows_error_text(hresult_from_win32(5)), "0x80070005"));
  EXPECT_TRUE(is_message_then_code(windows_error_text(E_OUTOFMEMORY), "0x8007000E"));
  EXPECT_TRUE(is_message_then_code(windows_error_text(hresult_from_win32(1021)), "0x800703FD"));
}

TEST(WindowsErrorTextTest, CodeAloneWithoutAMessage) {
  // Bit 29 is set in 0xA0001234, which marks codes outside Microsoft's own range, so the system
  // has no message for it. The code then stands without parentheses.
  EXPECT_EQ(windows_error_text(static_cast<HRESULT>(0xA0001234)), "0xA0001234");
  // Leading zeros are kept: 0xFAB is padded to eight digits.
  EXPECT_EQ(windows_error_text(static_cast<HRESULT>(0x00000FAB)), "0x00000FAB");
}

// With the NT facility bit the message comes from ntdll's table, or the system's when ntdll has
// none for it: either way the code without the bit is looked up.
TEST(WindowsErrorTextTest, NtFacilityCodeIsLookedUpWithoutTheBit) {
  // 0x10000005 is looked up as 5, but the text still ends with the full code.
  EXPECT_TRUE(
      is_message_then_code(windows_error_text(static_cast<HRESULT>(0x10000005)), "0x10000005"));
}

// The slot holds its own reference after SetErrorInfo, so both local ones are released here. A
// failed ASSERT leaves only this helper, and the calling test runs on.
void set_thread_error_description(const wchar_t* description) {
  ICreateErrorInfo* create = nullptr;
  ASSERT_EQ(CreateErrorInfo(&create), S_OK);
  create->SetDescription(const_cast<LPOLESTR>(description));
  IErrorInfo* info = nullptr;
  create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info));
  SetErrorInfo(0, info);
  info->Release();
  create->Release();
}

TEST(WindowsErrorTextTest, ThreadErrorInfoWinsAndIsConsumed) {
  set_thread_error_description(L"The link could not be saved.  \r\n\t");
  // Trailing blanks, line ends and tabs are dropped before the code is appended.
  EXPECT_EQ(windows_error_text(E_FAIL), "The link could not be saved. (0x80004005)");
  // Taken once: the next text comes from the system again.
  EXPECT_TRUE(is_message_then_code(windows_error_text(E_FAIL), "0x80004005"));
}

TEST(WindowsErrorTextTest, BlankErrorInfoFallsBackToTheSystem) {
  set_thread_error_description(L" \r\n");
  EXPECT_TRUE(is_message_then_code(windows_error_text(hresult_from_win32(5)), "0x80070005"));
}

// An error object with restricted error details (as Windows Runtime components leave them).
class RestrictedError final : public IErrorInfo {
 public:
  // Callers reach these methods by their position after the three of IUnknown, so their order and
  // signatures must not change.
  struct IRestricted : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetErrorDetails(BSTR*, HRESULT*, BSTR*, BSTR*) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetReference(BSTR*) = 0;
  };
  static constexpr IID kIid = {
      0x82BA7092, 0x4C88, 0x427D, {0xA7, 0xBC, 0x16, 0xDD, 0x93, 0xFE, 0xB6, 0x7E}};

  RestrictedError(const wchar_t* description, const wchar_t* restricted, const wchar_t* plain)
      : description_(description), restricted_(restricted), plain_(plain) {}

  // Both interfaces answer through this one method, so asking either for IUnknown gives the same
  // pointer, as COM requires for object identity.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IErrorInfo) {
      *out = static_cast<IErrorInfo*>(this);
    } else if (iid == kIid) {
      *out = &restricted_part_;
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is copied first because the member is gone after the delete.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) override {
    *guid = GUID_NULL;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSource(BSTR* source) override {
    *source = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDescription(BSTR* description) override {
    *description = SysAllocString(plain_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* file) override {
    *file = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* context) override {
    *context = 0;
    return S_OK;
  }

 private:
  // A second interface on the same object: its reference calls go to the owner, so one count
  // governs the lifetime of both.
  struct RestrictedPart final : IRestricted {
    explicit RestrictedPart(RestrictedError* owner) : owner_(owner) {}
    RestrictedError& owner() { return *owner_; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
      return owner().QueryInterface(iid, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return owner().AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return owner().Release(); }
    // Each string is a fresh BSTR that the caller must free. An empty description arrives as an
    // empty string, not as null.
    HRESULT STDMETHODCALLTYPE GetErrorDetails(BSTR* description, HRESULT* error, BSTR* restricted,
                                              BSTR* sid) override {
      *description = SysAllocString(owner().description_);
      *error = E_FAIL;
      *restricted = SysAllocString(owner().restricted_);
      *sid = nullptr;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetReference(BSTR* reference) override {
      *reference = nullptr;
      return S_OK;
    }
    // Not counted: the part is a member of its owner, and a reference from it would keep the
    // object alive for good.
    RestrictedError* owner_;
  };

  // Starts at one for the creator, who must call Release once.
  ULONG references_ = 1;
  const wchar_t* description_;
  const wchar_t* restricted_;
  const wchar_t* plain_;
  RestrictedPart restricted_part_{this};
};

// Restricted text wins, then the description beside it, then the plain GetDescription; an empty
// string passes the choice on to the next.
TEST(WindowsErrorTextTest, RestrictedDetailsComeFirst) {
  const struct {
    const wchar_t* description;
    const wchar_t* restricted;
    const wchar_t* plain;
    const char* expected;
  } cases[] = {
      {L"Details.", L"Restricted details.\r\n", L"Plain.", "Restricted details. (0x80004005)"},
      {L"Details. ", L"", L"Plain.", "Details. (0x80004005)"},
      {L"", L"", L"Plain.\r\n", "Plain. (0x80004005)"},
  };
  for (const auto& c : cases) {
    auto* error = new RestrictedError(c.description, c.restricted, c.plain);
    SetErrorInfo(0, error);
    // Drops the creator's reference, which leaves the object to the thread's slot.
    error->Release();
    EXPECT_EQ(windows_error_text(E_FAIL), c.expected);
  }
}

}  // namespace
}  // namespace quenwick
