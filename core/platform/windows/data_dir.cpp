#include "core/platform/data_dir.h"

#include <windows.h>
#include <shlobj.h>

#include <cwchar>

namespace tessary {

// The local, not the roaming, application data: the vault is a SQLite file with its
// write-ahead log, which a roaming profile would copy at sign-out and could mix up.
std::filesystem::path default_data_dir() {
  const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
  if (local && *local) return std::filesystem::path(local) / L"Tessary";
  wchar_t* known = nullptr;
  std::filesystem::path base = L".";
  if (::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known) == S_OK) base = known;
  ::CoTaskMemFree(known);
  return base / L"Tessary";
}

}  // namespace tessary
