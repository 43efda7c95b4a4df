#pragma once
// What the service offers to download: the downloads page, the published files, and the
// release document the program's updater asks for.

#include "server/http_server.h"
#include "server/service_context.h"

namespace tessary::server {

class Downloads {
 public:
  explicit Downloads(ServiceContext& context) : c_(context) {}

  void get_page(const HttpRequest& req, HttpResponse& res);
  void get_file(const HttpRequest& req, const std::string& name, HttpResponse& res);
  void get_update(const std::string& target, const std::string& arch, const std::string& version,
                  HttpResponse& res);

 private:
  ServiceContext& c_;
};

}  // namespace tessary::server
