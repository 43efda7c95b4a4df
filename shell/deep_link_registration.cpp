/*
 * Registers the program in two steps: it writes a desktop entry whose Exec line starts the given
 * path, then edits mimeapps.list so that the link scheme points to that entry. The text work is
 * done by functions that touch no files, and write_if_changed does the writing. Any failure ends
 * the registration with an error.
 */
#include "shell/deep_link_registration.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#include "shell/app_config.h"

namespace tessary {

QString deep_link_entry_name() { return QString::fromLatin1(config::kAppId) + "-handler.desktop"; }

Result<QString> desktop_exec_line(const QString& program_path) {
  // A line break would end the Exec line in the middle of the path.
  if (program_path.contains('\n') || program_path.contains('\r') || program_path.contains('\0'))
    return fail("the program's path cannot be written in a desktop entry");
  // Inside double quotes, ", `, $ and \ take a backslash; the value's own string escaping
  // then doubles every backslash; % is the field-code marker.
  QString quoted;
  // For example /opt/a$b 50% is written as "/opt/a\\$b 50%%" and followed by %u, which the desktop
  // replaces with the URL.
  for (QChar c : program_path) {
    if (c == '\\') quoted += "\\\\\\\\";  // \ -> \\ -> \\\\ in the file
    else if (c == '"' || c == '`' || c == '$') quoted += QString("\\\\") + c;
    else if (c == '%') quoted += "%%";
    else quoted += c;
  }
  return "\"" + quoted + "\" %u";
}

QString with_default_handler(const QString& mimeapps, const QString& mime, const QString& entry) {
  const QString header = "[Default Applications]";
  const QString line = mime + "=" + entry + ";";
  QStringList lines = mimeapps.split('\n');
  // A final newline leaves an empty last element; it is dropped because each return adds the
  // newline again. An empty file thus becomes an empty list.
  if (!lines.isEmpty() && lines.back().isEmpty()) lines.pop_back();
  qsizetype section = -1;
  // The search does not stop at a match, so of several such sections the last one is edited.
  for (qsizetype i = 0; i < lines.size(); ++i)
    if (lines[i].trimmed() == header) section = i;
  if (section < 0) {
    // A blank line sets the new section off from the text before it, unless one is there already.
    if (!lines.isEmpty() && !lines.back().trimmed().isEmpty()) lines << QString();
    lines << header << line;
    return lines.join('\n') + '\n';
  }
  // The section runs up to the next line that starts with a bracket, or to the end of the file.
  qsizetype end = section + 1;
  while (end < lines.size() && !lines[end].trimmed().startsWith('[')) ++end;
  for (qsizetype i = section + 1; i < end; ++i) {
    // Trimming lets "key = value" match too. The whole line is replaced, so other handlers listed
    // for this type are dropped from it.
    QString key = lines[i].section('=', 0, 0).trimmed();
    if (key == mime) {
      lines[i] = line;
      return lines.join('\n') + '\n';
    }
  }
  lines.insert(section + 1, line);
  return lines.join('\n') + '\n';
}

namespace {

Result<void> write_if_changed(const QString& path, const QByteArray& content) {
  QFile existing(path);
  // An unchanged file is not touched, so an ordinary start writes nothing.
  if (existing.open(QIODevice::ReadOnly) && existing.readAll() == content) return ok();
  // QSaveFile puts the new content in place only at commit, so a failed or short write leaves the
  // old file whole.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
    return fail(path.toStdString() + ": " + file.errorString().toStdString());
  return ok();
}

QByteArray read_all(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

Result<void> register_deep_link_handler(const QString& program_path) {
  const QString data_home = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  const QString config_home = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  const QString apps = QDir(data_home).filePath("applications");
  if (!QDir().mkpath(apps)) return fail("cannot create " + apps.toStdString());
  if (!QDir().mkpath(config_home)) return fail("cannot create " + config_home.toStdString());

  TRY_ASSIGN(QString exec, desktop_exec_line(program_path));
  const QString mime = QString("x-scheme-handler/") + config::kDeepLinkScheme;
  // One arg call fills in all four values and does not scan inserted text again, so a path with %1
  // in it, escaped to %%1, stays intact.
  const QString entry = QStringLiteral(
                            "[Desktop Entry]\n"
                            "Type=Application\n"
                            "Name=%1\n"
                            "Comment=Receives sign-in links for %1\n"
                            "Exec=%2\n"
                            "Icon=%3\n"
                            "Terminal=false\n"
                            "NoDisplay=true\n"
                            "MimeType=%4;\n")
                            .arg(config::kProductName, exec, config::kAppId, mime);
  // The entry is written before the default names it; if this fails, mimeapps.list is left as it
  // was.
  TRY_VOID(write_if_changed(QDir(apps).filePath(deep_link_entry_name()), entry.toUtf8()));

  const QString mimeapps = QDir(config_home).filePath("mimeapps.list");
  // A missing file reads as empty text, from which a new section is built.
  QString current = QString::fromUtf8(read_all(mimeapps));
  return write_if_changed(mimeapps, with_default_handler(current, mime, deep_link_entry_name()).toUtf8());
}

}  // namespace tessary
