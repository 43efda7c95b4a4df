#pragma once
// What the page says to a screen reader: a confirmation such as "已复制：…", spoken as an
// event. The engine's bridge in Qt 6.4 sends nothing for an ARIA live region's change, so
// the text goes to an accessible object of the shell's own, a notification whose name
// becomes the text and which is shown anew (AT-SPI object:property-change:accessible-name
// and object:state-changed:showing, which a screen reader speaks for a notification).
// Published to the pages as `announcer`. UI thread only.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

class QAccessibleInterface;

namespace tessary {

class Announcer : public QObject {
  Q_OBJECT

 public:
  // `window`: the window the notification belongs to in the accessible tree.
  explicit Announcer(QWidget* window, QObject* parent = nullptr);
  ~Announcer() override;

  // Says `text` to the assistive technology that is on; nothing when none is.
  Q_INVOKABLE void announce(const QString& text);

  const QString& text() const { return text_; }
  QWidget* window() const { return window_; }

 private:
  QPointer<QWidget> window_;
  QString text_;
  QAccessibleInterface* accessible_ = nullptr;  // owned by Qt's registry once made
};

}  // namespace tessary
