// A build without libpqxx (Windows): the service keeps its data in SQLite only.
#include "server/storage.h"

namespace tessary::server {

Result<std::unique_ptr<Storage>> open_postgres_storage(const std::string&,
                                                       const StartWarning&) {
  return fail("此版本的 tessary-server 不支持 PostgreSQL，请用 --data DIR");
}

}  // namespace tessary::server
