// The Windows build's registration of mirabo:// links: the user's keys under
// HKEY_CURRENT_USER\Software\Classes, written when they do not already name this program.
#include "shell/deep_link_registration.h"

#include <QDir>

#include "shell/app_config.h"
#include "shell/windows/url_scheme_registration.h"

namespace tessary {

Result<void> register_deep_link_handler(const QString& program_path) {
  const std::filesystem::path program(QDir::toNativeSeparators(program_path).toStdWString());
  TRY_VOID(windows::register_url_scheme(QString::fromUtf8(config::kDeepLinkScheme).toStdWString(),
                                        QString::fromUtf8(config::kProductName).toStdWString(),
                                        program));
  return ok();
}

}  // namespace tessary
