#include "shell/announcer.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QApplication>
#include <QWidget>

namespace tessary {

namespace {

// A leaf of the window's tree with the notification role and the last text as its name.
class AnnouncementAccessible : public QAccessibleObject {
 public:
  explicit AnnouncementAccessible(Announcer* announcer)
      : QAccessibleObject(announcer), announcer_(announcer) {}

  QAccessibleInterface* parent() const override {
    if (QWidget* window = announcer_->window())
      return QAccessible::queryAccessibleInterface(window);
    return QAccessible::queryAccessibleInterface(qApp);
  }
  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QString text(QAccessible::Text t) const override {
    return t == QAccessible::Name ? announcer_->text() : QString();
  }
  QAccessible::Role role() const override { return QAccessible::Notification; }
  QAccessible::State state() const override {
    QAccessible::State state;
    state.readOnly = true;
    return state;
  }

 private:
  Announcer* announcer_;
};

}  // namespace

Announcer::Announcer(QWidget* window, QObject* parent) : QObject(parent), window_(window) {}

Announcer::~Announcer() = default;

void Announcer::announce(const QString& text) {
  // With Qt's bridge off the bus there is no one to say it to; on it, the bridge sends an
  // event only to those listening for it.
  if (!QAccessible::isActive() || text.isEmpty()) return;
  text_ = text;
  if (!accessible_) {
    accessible_ = new AnnouncementAccessible(this);
    QAccessible::registerAccessibleInterface(accessible_);
  }
  QAccessibleEvent renamed(accessible_, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&renamed);
  // Shown anew each time, so the same text twice is spoken twice.
  QAccessibleEvent shown(accessible_, QAccessible::ObjectShow);
  QAccessible::updateAccessibility(&shown);
}

}  // namespace tessary
