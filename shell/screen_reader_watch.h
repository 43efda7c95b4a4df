#pragma once
// Follows the accessibility bus's word on assistive technology (org.a11y.Status IsEnabled,
// ScreenReaderEnabled) for the life of the program. Qt 6.4's AT-SPI bridge reads it once,
// when it starts: a screen reader turned on later would find the program off the bus. So
// the bridge is asked to join the accessibility bus whenever there is one (which costs a
// few objects), and this keeps what costs, the engine's tree of the page, to the times the
// bus says an assistive technology is on, turning it on and off as the bus changes.
// UI thread only.

#include <QAccessible>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace tessary {

class ScreenReaderWatch : public QObject, public QAccessible::ActivationObserver {
  Q_OBJECT

 public:
  // Before the application object: asks Qt's bridge to join the accessibility bus
  // whatever its state. Answers false, and asks nothing, when the user's environment
  // already decides (QT_LINUX_ACCESSIBILITY_ALWAYS_ON set: the page's tree always on).
  static bool prepare();
  // After the application object, before the first page.
  explicit ScreenReaderWatch(QObject* parent = nullptr);
  ~ScreenReaderWatch() override;

  // Whether the bus says an assistive technology is on, as last heard.
  bool assistive_technology_on() const { return enabled_ || screen_reader_; }

  void accessibilityActiveChanged(bool active) override;

 private slots:
  void on_status_changed(const QString& interface, const QVariantMap& changed,
                         const QStringList& invalidated);

 private:
  // Reads the bus's state and applies it, once Qt's bridge is on.
  void refresh();
  void read_status();
  // Turns the engine's tree on or off as the bus says, once Qt's bridge is on.
  void apply();

  bool enabled_ = false;
  bool screen_reader_ = false;
  bool applying_ = false;  // our own QAccessible::setActive, heard back as an observer
  bool engine_on_ = true;  // what the engine was last told (unknown at first: maybe on)
};

}  // namespace tessary
