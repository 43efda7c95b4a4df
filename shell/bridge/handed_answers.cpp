/*
 * Holds at most four answers in order of arrival behind one mutex: keep files an answer under a
 * fresh random path, and take moves it out and forgets it.
 */
#include "shell/bridge/handed_answers.h"

#include <QRandomGenerator>

namespace tessary {

QString HandedAnswers::keep(std::string json) {
  quint32 words[4];
  QRandomGenerator::system()->fillRange(words);
  QString name;
  // Each word is padded to eight hex digits, so 0x1f becomes 0000001f and every name has 32
  // characters.
  for (quint32 w : words) name += QString::number(w, 16).rightJustified(8, u'0');
  const QString path = QLatin1String(kPathPrefix) + name;
  std::lock_guard lock(mutex_);
  if (kept_.size() >= kMaxKept) kept_.pop_front();
  kept_.emplace_back(path, std::move(json));
  return path;
}

std::optional<std::string> HandedAnswers::take(const QString& path) {
  std::lock_guard lock(mutex_);
  for (auto it = kept_.begin(); it != kept_.end(); ++it) {
    if (it->first != path) continue;
    std::string json = std::move(it->second);
    kept_.erase(it);
    return json;
  }
  return std::nullopt;
}

}  // namespace tessary
