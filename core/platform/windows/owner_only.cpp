#include "core/platform/windows/owner_only.h"

#include <aclapi.h>
#include <sddl.h>

#include <string>

#include "core/platform/windows/win_text.h"

namespace tessary::windows {

namespace {

PSECURITY_DESCRIPTOR build_descriptor() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    wchar_t* sid = nullptr;
    if (::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
      const std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")";
      ::LocalFree(sid);
      if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                  &descriptor, nullptr))
        descriptor = nullptr;
    }
  }
  ::CloseHandle(token);
  return descriptor;
}

PSECURITY_DESCRIPTOR descriptor() {
  static PSECURITY_DESCRIPTOR d = build_descriptor();  // kept: no destructor runs at exit
  return d;
}

}  // namespace

SECURITY_ATTRIBUTES* owner_only_attributes() {
  static SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor(), FALSE};
  return attributes.lpSecurityDescriptor ? &attributes : nullptr;
}

Result<void> make_owner_only(const std::filesystem::path& path) {
  PSECURITY_DESCRIPTOR d = descriptor();
  if (!d) return last_win_error();
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (!::GetSecurityDescriptorDacl(d, &present, &dacl, &defaulted)) return last_win_error();
  std::wstring name = path.native();
  const DWORD rc = ::SetNamedSecurityInfoW(
      name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      nullptr, nullptr, dacl, nullptr);
  if (rc != ERROR_SUCCESS) return win_error(rc);
  return ok();
}

}  // namespace tessary::windows
