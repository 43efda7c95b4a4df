#pragma once
// Deep links (mirabo://...): which arguments are one, and their delivery to the handler
// that the setup step installs. UI thread only.

#include <QStringList>
#include <functional>

namespace tessary {

// True when `text` parses as a URL whose scheme is the program's deep-link scheme.
bool is_deep_link(const QString& text);

// The deep link a launch carries: the system starts the program with the URL as its one
// argument. Anything else carries none.
QStringList deep_links_of_launch(const QStringList& args);

class DeepLinks {
 public:
  using Handler = std::function<void(const QString& url)>;

  void set_handler(Handler handler) { handler_ = std::move(handler); }
  // Hands each URL to the handler; without one they are dropped (nothing can complete
  // a sign-in before the store is open).
  void deliver(const QStringList& urls) const;

 private:
  Handler handler_;
};

}  // namespace tessary
