/*
 * Answers download requests by asking the release store in the shared context and turning what it
 * finds into a page, a file or a JSON document, with no state of its own.
 */
#include "server/downloads.h"

#include <fstream>
#include <iterator>

#include "server/pages.h"
#include "server/request_language.h"
#include "server/service_texts.h"

namespace tessary::server {

void Downloads::get_page(const HttpRequest& req, HttpResponse& res) {
  // A published index page replaces the generated list; it is read again for each request, so an
  // edit shows without a restart.
  if (auto index = c_.releases.index_page()) {
    std::ifstream in(*index, std::ios::binary);
    std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return send_page(res, 200, std::move(html));
  }
  send_page(res, 200, downloads_page(language_of(req), c_.releases.files()));
}

void Downloads::get_file(const HttpRequest& req, const std::string& name, HttpResponse& res) {
  auto path = c_.releases.file(name);
  if (!path) {
    const Language l = language_of(req);
    return send_page(res, 404,
                     message_page(l, service_text(ServiceText::NotFoundTitle, l),
                                  service_text(ServiceText::NoSuchFile, l),
                                  "/download/?lang=" + std::string(language_code(l)),
                                  service_text(ServiceText::BackToDownloads, l)));
  }
  res.status = 200;
  res.content_type = "application/octet-stream";
  // Makes browsers save the file instead of showing it.
  res.set_header("Content-Disposition", "attachment");
  // Just the path is passed on; the HTTP server opens the file when it builds the answer.
  res.file = path->string();
}

void Downloads::get_update(const std::string& target, const std::string& arch,
                           const std::string& version, HttpResponse& res) {
  auto found = c_.releases.update_for(target, arch, version);
  // Three outcomes: an error gives 400, a result without a document gives 204 and no body, and a
  // document gives 200.
  if (!found) return send_error(res, 400, found.error());
  if (!*found) {
    res.status = 204;
    return;
  }
  send_json(res, 200, **found);
}

}  // namespace tessary::server
