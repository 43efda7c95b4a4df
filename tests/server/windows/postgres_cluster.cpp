// No PostgreSQL on Windows: the service is built there with its SQLite storage alone, so
// every PostgreSQL case skips with the reason below.
#include "tests/server/server_fixture.h"

namespace tessary::testing {

std::string fresh_postgres_database() { return {}; }
std::string copy_postgres_database(const std::string&) { return {}; }
std::string postgres_database_with_password(const std::string&) { return {}; }
bool restart_postgres_cluster() { return false; }

const char* postgres_missing_reason() {
  return "no libpqxx for Windows: the service keeps its data in SQLite there";
}

void run_postgres_sql(const std::string&, const std::string&) {
  ADD_FAILURE() << postgres_missing_reason();
}

}  // namespace tessary::testing
