/*
 * Reads the access list of a file or folder and compares the account of each plain allow entry
 * with the current user's and the system's. The first other account found ends the search and is
 * named in the answer. The umask object does nothing here.
 */
#include "tests/support/private_access.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <string>

namespace tessary::testing {

namespace {

std::string current_user_sid(PSID* sid, std::string& buffer) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return "no token";
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  // The first call only reports the size needed. The SID handed out points into buffer, so the
  // caller must keep buffer alive and unchanged while using it.
  buffer.assign(size, '\0');
  const bool got = ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  ::CloseHandle(token);
  if (!got) return "no user";
  *sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  return {};
}

}  // namespace

ScopedUmask::ScopedUmask(unsigned) : previous_(0) {}
ScopedUmask::~ScopedUmask() = default;

std::string open_to_others(const std::filesystem::path& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD rc = ::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                                           DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                           nullptr, &descriptor);
  if (rc != ERROR_SUCCESS) return "no access list (" + std::to_string(rc) + ")";
  std::string problem;
  PSID user = nullptr;
  std::string buffer;
  problem = current_user_sid(&user, buffer);
  // A null list grants everyone access, whereas a list without entries grants nobody any and
  // passes the loop below. Setting a problem here also keeps the loop from touching the null
  // pointer.
  if (problem.empty() && !dacl) problem = "no access list: everyone may enter";
  // The system itself may always enter (Wine lists it on every file, as root on POSIX).
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID system = nullptr;
  ::AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system);
  for (DWORD i = 0; problem.empty() && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) problem = "unreadable entry";
    else if (static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
    // An entry for Everyone gives "lets another account in: S-1-1-0"; SID text is plain ASCII, so
    // the narrowing below loses nothing.
    if (!::EqualSid(sid, user) && !(system && ::EqualSid(sid, system))) {
      wchar_t* text = nullptr;
      ::ConvertSidToStringSidW(sid, &text);
      problem = "lets another account in: ";
      for (const wchar_t* c = text; c && *c; ++c) problem += static_cast<char>(*c);
      ::LocalFree(text);
    }
  }
  // The list lies inside the descriptor, so the descriptor is freed only now that the loop is
  // done.
  if (system) ::FreeSid(system);
  ::LocalFree(descriptor);
  return problem;
}

}  // namespace tessary::testing
